// The printer application on loopback: a printer created over IPP, jobs sent
// by ipptool, the streams it writes decoded and compared with what was sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "cupsd.h"
#include "expect.h"
#include "files.h"
#include "process.h"
#include "raster.h"
#include "page_plan.h"
#include "stream.h"

using namespace quillet::test;
namespace record_type = quillet::record_type;
using quillet::BandRecord;
using quillet::Bih;
using quillet::put_u32;
using quillet::unpack;
namespace fs = std::filesystem;

namespace {

const std::string Samples = QUILLET_DOCUMENTS;
constexpr const char *Password = "Quillet2admin";
// The start of an ipptool request to the printer from root; its operation
// and attributes follow.
const std::string RootRequest = "{\nGROUP operation-attributes-tag\nATTR charset attributes-charset utf-8\n"
                                "ATTR naturalLanguage attributes-natural-language en\nATTR uri printer-uri $uri\n"
                                "ATTR name requesting-user-name root\n";

// The file a file printer in folder wrote for the job named name: the
// job's number, then its name ("12-name.prn", or "12.1-name.prn" when the
// first was taken); empty when there is none.
std::string output_of(const std::string &folder, const std::string &name)
{
    std::error_code missing;
    const std::string suffix = "-" + name + ".prn";
    for (const auto &entry : fs::directory_iterator(folder, missing)) {
        const std::string file = entry.path().filename().string();
        if (fs::is_regular_file(entry.symlink_status()) && file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            file.find_first_not_of("0123456789.") == file.size() - suffix.size())
            return entry.path().string();
    }
    return {};
}


RunResult run(const std::string &program, const std::vector<std::string> &args)
{
    Process p(program, RunOptions(args));
    return p.finish(std::chrono::seconds(120));
}

bool port_answers(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

bool socket_answers(const std::string &path)
{
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Whether the server takes requests: it listens on its port before its
// local socket exists, and serves both only after.
bool serving(int port, const std::string &runtime_dir)
{
    return socket_answers(runtime_dir + "/quillet-printer-app.sock") && port_answers(port);
}

// An 8-bit grey PWG raster page of black and white pixels only, so that the
// printer's black pixels are exactly the input's.
struct GreyPage {
    unsigned width, height, dpi;
    std::string media;
    std::vector<uint8_t> grey;  // width x height, 0 black, 255 white
};

GreyPage grey_page(const std::string &media, unsigned dpi, uint32_t seed)
{
    pwg_media_t *size = pwgMediaForPWG(media.c_str());
    GreyPage p{unsigned(size->width * long(dpi) / 2540), unsigned(size->length * long(dpi) / 2540), dpi, media, {}};
    p.grey.assign(size_t(p.width) * p.height, 255);
    uint32_t x = seed;
    for (unsigned y = 0; y < p.height; y++)
        for (unsigned col = 0; col < p.width; col += 16) {
            x = x * 1103515245u + 12345u;
            if ((x >> 16) % 7 == 0)
                std::fill_n(p.grey.begin() + long(size_t(y) * p.width + col), std::min(16u, p.width - col), 0);
        }
    // A frame at the very edges: what is cut of it shows.
    for (unsigned y = 0; y < p.height; y++)
        p.grey[size_t(y) * p.width] = p.grey[size_t(y) * p.width + p.width - 1] = 0;
    return p;
}

// Pages in one PWG raster file.
void write_pwg_pages(const std::string &path, const std::vector<GreyPage> &pages)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    for (const GreyPage &p : pages) {
        cups_page_header2_t h;
        cupsRasterInitPWGHeader(&h, pwgMediaForPWG(p.media.c_str()), "sgray_8", int(p.dpi), int(p.dpi), "one-sided",
                                nullptr);
        cupsRasterWriteHeader2(ras, &h);
        for (unsigned y = 0; y < p.height; y++)
            cupsRasterWritePixels(ras, const_cast<uint8_t *>(p.grey.data() + size_t(y) * p.width), p.width);
    }
    cupsRasterClose(ras);
    close(fd);
}

void write_pwg(const std::string &path, const GreyPage &p)
{
    write_pwg_pages(path, {p});
}

// The 1-bit page the printer should get: black where the grey is black,
// padded and cut as the filter's own tests expect.
// The page as printed: thresholded, and of a page larger than the printer
// prints, the middle part (to the byte) and the top.
Bitmap expected_of(const GreyPage &p)
{
    const quillet::PixelSize kept = quillet::printed_whole(int(p.dpi), int(p.dpi), p.width, p.height);
    const unsigned left = (p.width - kept.width) / 2 / 8 * 8;
    RasterPage page = make_page(kept.width, kept.height, Fill::Blank, p.dpi, p.dpi);
    for (unsigned y = 0; y < kept.height; y++)
        for (unsigned x = 0; x < kept.width; x++)
            if (p.grey[size_t(y) * p.width + left + x] < 128)
                page.set(x, y);
    return expected_image(page);
}

class App : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        // The server's temporary folder is open to every user, as /tmp is.
        chmod(dir_->path().c_str(), 0711);
        fs::create_directories(dir_->file("tmp"));
        chmod(dir_->file("tmp").c_str(), 01777);
        fs::create_directories(dir_->file("spool"));
        fs::create_directories(dir_->file("out"));
        start();
        write_file(dir_->file("create.test"),
                   "{\nNAME \"Create-Printer\"\nOPERATION Create-Printer\nGROUP operation-attributes-tag\n"
                   "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
                   "ATTR uri system-uri $uri\nATTR name requesting-user-name root\n"
                   "ATTR keyword printer-service-type print\nATTR uri smi55357-device-uri file://" +
                       dir_->file("out") +
                       "\nATTR keyword smi55357-driver quillet_mono\nGROUP printer-attributes-tag\n"
                       "ATTR name printer-name quillet\nSTATUS successful-ok\n}\n");
        created_ = run("/usr/bin/ipptool", {"-t", system_uri(), dir_->file("create.test")}).status == 0;
    }

    static void start()
    {
        std::vector<std::string> args = {"server", "-o", "listen-hostname=127.0.0.1", "-o",
                                         "server-port=" + std::to_string(port_), "-o",
                                         "spool-directory=" + dir_->file("spool"), "-o", "log-file=" + dir_->file("log"),
                                         "-o", "log-level=debug", "-o", "state-file=" + dir_->file("state"), "-o",
                                         "output-directory=" + dir_->file("out"), "-o", "page-limit=20", "-o",
                                         "conversion-silence-limit=15"};
        std::string program = QUILLET_APP;
        // Under valgrind when asked: invalid accesses end the server with 99.
        if (getenv("QUILLET_APP_VALGRIND")) {
            args.insert(args.begin(), {"--error-exitcode=99", "--errors-for-leak-kinds=none", "--log-file=" +
                                       dir_->file("valgrind.log"), program});
            program = "/usr/bin/valgrind";
        }
        RunOptions options(args);
        options.env = app_env();
        server_ = new Process(program, options);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!(running_ = serving(port_, dir_->file("run"))) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The administrator's password, given on the local socket.
        Process set(QUILLET_APP, [] {
            RunOptions o({"set-password"});
            o.env = app_env();
            return o;
        }());
        set.write({Password, Password + std::strlen(Password)});
        set.write({'\n'});
        set.close_input();
        RunResult r = set.finish(std::chrono::seconds(60));
        running_ = running_ && r.status == 0;
    }

    // The server's socket folder of its own.
    static std::map<std::string, std::string> app_env()
    {
        return {{"QUILLET_RUNTIME_DIR", dir_->file("run")},
                {"QUILLET_STATE_DIR", dir_->file("state.d")},
                {"TMPDIR", dir_->file("tmp")}};
    }

    static int stop()
    {
        server_->signal(SIGTERM);
        RunResult r = server_->finish(std::chrono::seconds(120));
        delete server_;
        server_ = nullptr;
        return r.status;
    }

    static void TearDownTestSuite()
    {
        stop();
        delete dir_;
    }

    void SetUp() override
    {
        ASSERT_TRUE(running_) << "the printer application did not start: " << log();
        ASSERT_TRUE(created_) << log();
    }

    // Administration needs the password; printing does not.
    static std::string system_uri()
    {
        return "ipp://admin:" + std::string(Password) + "@127.0.0.1:" + std::to_string(port_) + "/ipp/system";
    }
    static std::string admin_printer_uri()
    {
        return "ipp://admin:" + std::string(Password) + "@127.0.0.1:" + std::to_string(port_) + "/ipp/print/quillet";
    }
    static std::string printer_uri() { return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/quillet"; }
    static std::string log()
    {
        auto bytes = read_file(dir_->file("log"));
        return {bytes.begin(), bytes.end()};
    }

    // Prints a file with the given job attributes (ipptool ATTR lines) and
    // waits until the job has ended; returns the stream the printer got.
    static std::vector<uint8_t> print(const std::string &file, const std::string &format,
                                      const std::string &attributes, const std::string &state = "9",
                                      const std::string &expect = "")
    {
        static int jobs = 0;
        std::string name = "job" + std::to_string(++jobs);
        std::string test = dir_->file(name + ".test");
        write_file(test, "{\nNAME \"Print-Job\"\nOPERATION Print-Job\nGROUP operation-attributes-tag\n"
                         "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
                         "ATTR uri printer-uri $uri\nATTR name requesting-user-name root\nATTR name job-name " +
                             name + "\nATTR mimeMediaType document-format " + format +
                             "\nGROUP job-attributes-tag\n" + attributes +
                             "\nFILE $filename\nSTATUS successful-ok\nEXPECT job-id OF-TYPE integer\n}\n"
                             "{\nNAME \"Wait\"\nOPERATION Get-Job-Attributes\nGROUP operation-attributes-tag\n"
                             "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
                             "ATTR uri printer-uri $uri\nATTR integer job-id $job-id\n"
                             "ATTR name requesting-user-name root\nSTATUS successful-ok\nDELAY 0.1\n"
                             "EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 1200\n"
                             "EXPECT job-state WITH-VALUE " + state + "\n" + expect + "}\n");
        RunResult r = run("/usr/bin/ipptool", {"-t", "-f", file, printer_uri(), test});
        EXPECT_EQ(r.status, 0) << std::string(r.out.begin(), r.out.end()) << log();
        std::string out = output_of(dir_->file("out"), name);
        EXPECT_TRUE(!out.empty() && fs::file_size(out) > 0) << std::string(r.out.begin(), r.out.end()) << log();
        return out.empty() ? std::vector<uint8_t>{} : read_file(out);
    }

    static TempDir *dir_;
    static Process *server_;
    static int port_;
    static bool running_, created_;
};

TempDir *App::dir_;
Process *App::server_;
int App::port_ = 8631;
bool App::running_, App::created_;

struct RasterCase {
    const char *name;
    const char *media;
    unsigned dpi;
    uint32_t paper;
};

class AppRaster : public App, public testing::WithParamInterface<RasterCase> {};

TEST_P(AppRaster, PageDecodesToThePageSent)
{
    const RasterCase &c = GetParam();
    GreyPage page = grey_page(c.media, c.dpi, c.dpi);
    std::string file = dir_->file(std::string(c.name) + ".pwg");
    write_pwg(file, page);
    std::vector<PageDoc> docs = read_pages(print(file, "image/pwg-raster", ""));
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].paper.code, c.paper);
    EXPECT_EQ(docs[0].geometry.resolution_x, c.dpi);
    EXPECT_TRUE(docs[0].image == expected_of(page)) << "decoded page differs from the raster sent";
}

INSTANTIATE_TEST_SUITE_P(Pages, AppRaster,
                         testing::Values(RasterCase{"a4_300", "iso_a4_210x297mm", 300, 9},
                                         RasterCase{"a4_600", "iso_a4_210x297mm", 600, 9},
                                         RasterCase{"a4_1200", "iso_a4_210x297mm", 1200, 9},
                                         RasterCase{"letter_600", "na_letter_8.5x11in", 600, 1},
                                         RasterCase{"a5_300", "iso_a5_148x210mm", 300, 11},
                                         RasterCase{"b5_600", "jis_b5_182x257mm", 600, 13},
                                         RasterCase{"dl_300", "iso_dl_110x220mm", 300, 27},
                                         RasterCase{"executive_600", "na_executive_7.25x10.5in", 600, 7},
                                         RasterCase{"monarch_300", "na_monarch_3.875x7.5in", 300, 37},
                                         RasterCase{"c5_1200", "iso_c5_162x229mm", 1200, 28},
                                         RasterCase{"custom_300", "custom_card_100x150mm", 300, 256}),
                         [](const auto &info) { return std::string(info.param.name); });

struct OptionCase {
    const char *name;
    const char *attributes;
    uint32_t dpi;
    uint8_t media, density;
    uint32_t copies;
    bool twoSided, mirrored;
};

class AppOptions : public App, public testing::WithParamInterface<OptionCase> {};

TEST_P(AppOptions, ReachTheirRecords)
{
    const OptionCase &c = GetParam();
    std::vector<PageDoc> docs = read_pages(print(Samples + "/photo.png", "image/png", c.attributes));
    ASSERT_EQ(docs.size(), 1u) << "copies are made by the printer, not repeated";
    const PageDoc &d = docs[0];
    EXPECT_EQ(d.geometry.resolution_x, c.dpi);
    EXPECT_EQ(d.media.media, c.media);
    EXPECT_EQ(d.media.density, c.density);
    EXPECT_EQ(d.copies.copies, c.copies);
    EXPECT_EQ(d.copies.duplex, c.twoSided ? 0u : 0xFFFFFFFFu);
    EXPECT_EQ(d.duplex.duplex, c.twoSided ? 1u : 0u);
    // The photo's frame: its left edge is black on the paper's left unless
    // the page is mirrored.
    size_t middle = size_t(d.image.h / 2) * d.image.bpl();
    int leftInk = 0, rightInk = 0;
    for (size_t i = 0; i < d.image.bpl() / 2; i++) {
        leftInk += std::popcount(d.image.bits[middle + i]);
        rightInk += std::popcount(d.image.bits[middle + d.image.bpl() - 1 - i]);
    }
    EXPECT_EQ(leftInk < rightInk, c.mirrored) << leftInk << " " << rightInk;
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, AppOptions,
    testing::Values(
        OptionCase{"defaults", "", 600, 0, 2, 1, false, false},
        OptionCase{"draft", "ATTR enum print-quality 3", 300, 0, 2, 1, false, false},
        OptionCase{"high", "ATTR enum print-quality 5", 1200, 0, 2, 1, false, false},
        OptionCase{"resolution_300", "ATTR resolution printer-resolution 300dpi", 300, 0, 2, 1, false, false},
        OptionCase{"labels_darkest", "ATTR keyword media-type labels\nATTR integer print-darkness 100", 600, 8, 4, 1,
                   false, false},
        OptionCase{"kraft_lightest", "ATTR keyword media-type kraft-120\nATTR integer print-darkness -100", 600, 3, 0,
                   1, false, false},
        OptionCase{"uncollated_copies", "ATTR integer copies 2\nATTR keyword multiple-document-handling "
                   "separate-documents-uncollated-copies", 600, 0, 2, 2, false, false},
        OptionCase{"two_sided", "ATTR keyword sides two-sided-long-edge", 600, 0, 2, 1, true, false},
        OptionCase{"short_edge", "ATTR keyword sides two-sided-short-edge", 600, 0, 2, 1, true, false},
        OptionCase{"darkness_90", "ATTR integer print-darkness 40", 600, 0, 4, 1, false, false},
        OptionCase{"mirrored", "ATTR boolean quillet-mirror true", 600, 0, 2, 1, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(App, PrinterAndItsDefaultsSurviveARestart)
{
    // A printer default set over IPP applies to jobs that do not name it.
    write_file(dir_->file("defaults.test"),
               "{\nOPERATION Set-Printer-Attributes\nGROUP operation-attributes-tag\n"
               "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
               "ATTR uri printer-uri $uri\nATTR name requesting-user-name root\nGROUP printer-attributes-tag\n"
               "ATTR boolean quillet-mirror-default true\nATTR integer printer-darkness-configured 100\n"
               "ATTR text printer-location \"Room 12\"\nSTATUS successful-ok\n}\n");
    // Undone however the test ends: the tests after it print with the
    // printer's own defaults.
    struct Undo {
        ~Undo()
        {
            write_file(dir_->file("undo.test"),
                       "{\nOPERATION Set-Printer-Attributes\nGROUP operation-attributes-tag\nATTR charset "
                       "attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\nATTR uri "
                       "printer-uri $uri\nATTR name requesting-user-name root\nGROUP printer-attributes-tag\n"
                       "ATTR boolean quillet-mirror-default false\nATTR integer printer-darkness-configured 50\n"
                       "STATUS successful-ok\n}\n");
            EXPECT_EQ(run("/usr/bin/ipptool", {"-t", admin_printer_uri(), dir_->file("undo.test")}).status, 0)
                << log();
        }
    } undo;
    ASSERT_EQ(run("/usr/bin/ipptool", {"-t", admin_printer_uri(), dir_->file("defaults.test")}).status, 0) << log();
    ASSERT_EQ(read_pages(print(Samples + "/photo.png", "image/png", "")).size(), 1u);
    // A held job whose document is gone by the restart is listed, aborted.
    write_file(dir_->file("held.test"),
               "{\nOPERATION Print-Job\nGROUP operation-attributes-tag\n"
               "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
               "ATTR uri printer-uri $uri\nATTR name requesting-user-name root\nATTR name job-name held\n"
               "ATTR mimeMediaType document-format image/png\nGROUP job-attributes-tag\n"
               "ATTR keyword job-hold-until indefinite\nFILE $filename\nSTATUS successful-ok\n}\n");
    ASSERT_EQ(run("/usr/bin/ipptool", {"-t", "-f", Samples + "/photo.png", printer_uri(), dir_->file("held.test")}).status,
              0);
    stop();
    for (const auto &entry : fs::directory_iterator(dir_->file("spool")))
        if (entry.path().filename().string().find("-held.png") != std::string::npos)
            fs::remove(entry.path());
    // Media saved with margins an earlier version offered take today's.
    const std::vector<uint8_t> saved = read_file(dir_->file("state"));
    std::string state(saved.begin(), saved.end());
    for (size_t at = 0; (at = state.find("left=\"", at)) != std::string::npos; at += 6)
        state.replace(at + 6, state.find('"', at + 6) - at - 6, "1250");
    write_file(dir_->file("state"), state);
    start();
    ASSERT_TRUE(running_) << log();
    // The finished jobs are still listed.
    write_file(dir_->file("completed.test"),
               "{\nOPERATION Get-Jobs\nGROUP operation-attributes-tag\n"
               "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
               "ATTR uri printer-uri $uri\nATTR name requesting-user-name root\nATTR keyword which-jobs completed\n"
               "ATTR keyword requested-attributes job-id,job-name\nSTATUS successful-ok\nEXPECT job-id OF-TYPE integer\n"
               "EXPECT job-name WITH-VALUE held\n}\n"
               "{\nOPERATION Get-Printer-Attributes\nGROUP operation-attributes-tag\n"
               "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
               "ATTR uri printer-uri $uri\nATTR keyword requested-attributes all,media-col-database\n"
               "EXPECT printer-location WITH-VALUE \"Room 12\"\n"
               "EXPECT document-format-supported WITH-ALL-VALUES \"/^(application|image)[/]/\"\n"
               // One pair of margins for every size, the largest any needs
               // (Letter's), everywhere they are listed.
               "EXPECT media-left-margin-supported WITH-ALL-VALUES 400\n"
               "EXPECT media-col-database/media-left-margin WITH-ALL-VALUES 400\n"
               "EXPECT media-col-default/media-left-margin WITH-VALUE 400\n"
               "EXPECT media-col-ready/media-left-margin WITH-VALUE 400\n}\n");
    RunResult completed = run("/usr/bin/ipptool", {"-t", printer_uri(), dir_->file("completed.test")});
    EXPECT_EQ(completed.status, 0) << std::string(completed.out.begin(), completed.out.end());
    std::vector<PageDoc> docs = read_pages(print(Samples + "/photo.png", "image/png", ""));
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].media.density, 4);
    size_t middle = size_t(docs[0].image.h / 2) * docs[0].image.bpl();
    EXPECT_EQ(docs[0].image.bits[middle], 0) << "mirrored: the left edge is blank";
    std::vector<PageDoc> unmirrored = read_pages(print(Samples + "/photo.png", "image/png",
                                                       "ATTR boolean quillet-mirror false"));
    ASSERT_EQ(unmirrored.size(), 1u);
    EXPECT_FALSE(unmirrored[0].image == docs[0].image) << "the job's own false is kept";
    // Ready media set over IPP with less than the printer's margins are
    // refused, and A4 stays ready.
    write_file(dir_->file("letter.test"),
               "{\nOPERATION Set-Printer-Attributes\nGROUP operation-attributes-tag\nATTR charset attributes-charset "
               "utf-8\nATTR naturalLanguage attributes-natural-language en\nATTR uri printer-uri $uri\nATTR name "
               "requesting-user-name root\nGROUP printer-attributes-tag\nATTR collection media-col-ready {MEMBER "
               "collection media-size {MEMBER integer x-dimension 21590 MEMBER integer y-dimension 27940} MEMBER "
               "integer media-left-margin 100 MEMBER integer media-right-margin 100 MEMBER integer media-top-margin 0 "
               "MEMBER integer media-bottom-margin 0 MEMBER keyword media-source main}\nSTATUS "
               "client-error-attributes-or-values-not-supported\n}\n{\nOPERATION Get-Printer-Attributes\nGROUP "
               "operation-attributes-tag\nATTR charset attributes-charset utf-8\nATTR naturalLanguage "
               "attributes-natural-language en\nATTR uri printer-uri $uri\n"
               "EXPECT media-col-ready/media-size/x-dimension WITH-VALUE 21000\n}\n");
    RunResult letter = run("/usr/bin/ipptool", {"-t", admin_printer_uri(), dir_->file("letter.test")});
    EXPECT_EQ(letter.status, 0) << std::string(letter.out.begin(), letter.out.end());
}

// A burst of PDF and raster jobs from 15 clients, the server killed while
// it prints: after the restart, with no new job sent, every job ends by
// itself, the ones cut short aborted, the waiting ones printed in the order
// they came; the printer's defaults survive.
TEST_F(App, KilledDuringABurstEveryJobEndsInOrder)
{
    write_file(dir_->file("dark.test"),
               "{\nOPERATION Set-Printer-Attributes\nGROUP operation-attributes-tag\n"
               "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
               "ATTR uri printer-uri $uri\nATTR name requesting-user-name root\nGROUP printer-attributes-tag\n"
               "ATTR integer printer-darkness-configured 75\nSTATUS successful-ok\n}\n");
    ASSERT_EQ(run("/usr/bin/ipptool", {"-t", admin_printer_uri(), dir_->file("dark.test")}).status, 0) << log();
    for (const char *format : {"application/pdf", "image/pwg-raster"}) {
        std::string jobs;
        for (int n = 0; n < 3; n++)
            jobs += RootRequest + "OPERATION Print-Job\nATTR name job-name burst\nATTR mimeMediaType document-format " +
                    format + "\nFILE $filename\n}\n";
        write_file(dir_->file(std::string("burst-") + (format[0] == 'a' ? "pdf" : "pwg") + ".test"), jobs);
    }
    write_file(dir_->file("jobs.test"), RootRequest + "OPERATION Get-Jobs\nATTR keyword which-jobs all\n"
                                               "ATTR keyword requested-attributes job-id,job-state\nDISPLAY job-id\n"
                                               "DISPLAY job-state\n"
                                               "STATUS successful-ok\n}\n");
    write_file(dir_->file("darkness.test"), RootRequest + "OPERATION Get-Printer-Attributes\n"
                                                   "DISPLAY printer-darkness-configured\nSTATUS successful-ok\n}\n");
    const std::string raster = dir_->file("burst.pwg");
    write_pwg(raster, grey_page("iso_a4_210x297mm", 600, 9));
    auto listed = [&] {
        RunResult r = run("/usr/bin/ipptool", {"-t", printer_uri(), dir_->file("jobs.test")});
        return std::string(r.out.begin(), r.out.end());
    };
    // The jobs listed (DISPLAY job-id, DISPLAY job-state: each job's
    // number, then its state) in a state.
    auto jobs_in_state = [&](const std::string &shown, const char *state) {
        size_t count = 0;
        for (size_t at = 0; (at = shown.find("job-id (integer) = ", at)) != std::string::npos; at++)
            count += shown.compare(shown.find("job-state (enum) = ", at) + 19, std::strlen(state), state) == 0;
        return count;
    };
    auto started_after = [&](size_t from) {
        std::vector<int> ids;
        const std::string text = log().substr(from);
        for (size_t at = 0; (at = text.find("[Job ", at)) != std::string::npos; at++) {
            const size_t end = text.find("] Starting print job.", at);
            if (end != std::string::npos && end < text.find('\n', at))
                ids.push_back(std::stoi(text.substr(at + 5, end - at - 5)));
        }
        return ids;
    };
    // Kills the server and starts it again; the log's offset of the restart.
    auto crash_and_restart = [&] {
        server_->signal(SIGKILL);
        server_->finish(std::chrono::seconds(60));
        delete server_;
        server_ = nullptr;
        start();
        // (The log holds every run of the server: the restart's lines come last.)
        return running_ ? log().rfind("Loading system state") : std::string::npos;
    };
    // No job is sent: every job ends by itself.
    auto all_ended = [&] {
        std::string jobs = listed();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while ((jobs_in_state(jobs, "pending") || jobs_in_state(jobs, "processing")) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            jobs = listed();
        }
        return jobs;
    };
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        const size_t log_before = log().size();
        std::vector<std::unique_ptr<Process>> clients;
        for (int c = 0; c < 15; c++)
            clients.push_back(std::make_unique<Process>(
                "/usr/bin/ipptool",
                RunOptions({"-f", c % 2 ? raster : Samples + "/brochure.pdf", printer_uri(),
                            dir_->file(c % 2 ? "burst-pwg.test" : "burst-pdf.test")})));
        // Killed once the burst is in and jobs are printing.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((started_after(log_before).size() < 3 || jobs_in_state(listed(), "pending") < 5) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the burst queued no jobs\n" << listed() << log();
        const size_t log_restart = crash_and_restart();
        ASSERT_NE(log_restart, std::string::npos) << log();
        for (auto &client : clients)
            client->finish(std::chrono::seconds(60));
        const std::string jobs = all_ended();
        EXPECT_EQ(jobs_in_state(jobs, "pending") + jobs_in_state(jobs, "processing"), 0u) << jobs;
        EXPECT_GE(jobs_in_state(jobs, "aborted"), size_t(round + 1)) << "the jobs cut short are listed\n" << jobs;
        const std::vector<int> order = started_after(log_restart);
        EXPECT_GE(order.size(), 1u) << "the waiting jobs printed";
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "in the order they came";
        RunResult darkness = run("/usr/bin/ipptool", {"-t", printer_uri(), dir_->file("darkness.test")});
        EXPECT_NE(std::string(darkness.out.begin(), darkness.out.end()).find("= 75"), std::string::npos);
    }
    // A document that comes for a job made earlier (Create-Job, saved
    // then), while the printer is paused: the server is killed as soon as
    // the client hears it is in.  It prints once the printer is resumed
    // after the restart (PAPPL 1.4 keeps a printer paused across it).
    write_file(dir_->file("pause.test"),
               RootRequest + "OPERATION Pause-Printer\nSTATUS successful-ok\n}\n" + RootRequest +
                   "OPERATION Create-Job\nSTATUS successful-ok\nDISPLAY job-id\n}\n");
    RunResult created = run("/usr/bin/ipptool", {"-t", admin_printer_uri(), dir_->file("pause.test")});
    ASSERT_EQ(created.status, 0) << std::string(created.out.begin(), created.out.end());
    const std::string shown(created.out.begin(), created.out.end());
    const std::string id = std::to_string(std::atoi(shown.c_str() + shown.find("job-id (integer) = ") + 19));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto state_file = [&] {
        const std::vector<uint8_t> bytes = read_file(dir_->file("state"));
        return std::string(bytes.begin(), bytes.end());
    };
    while (state_file().find("id=\"" + id + "\"") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write_file(dir_->file("send.test"), RootRequest + "OPERATION Send-Document\nATTR integer job-id " + id +
                                            "\nATTR boolean last-document true\nATTR mimeMediaType document-format "
                                            "application/pdf\nFILE $filename\nSTATUS successful-ok\n}\n");
    ASSERT_EQ(run("/usr/bin/ipptool", {"-t", "-f", Samples + "/brochure.pdf", admin_printer_uri(), dir_->file("send.test")})
                  .status,
              0);
    ASSERT_NE(crash_and_restart(), std::string::npos) << log();
    write_file(dir_->file("resume.test"), RootRequest + "OPERATION Resume-Printer\nSTATUS successful-ok\n}\n");
    EXPECT_EQ(run("/usr/bin/ipptool", {"-t", admin_printer_uri(), dir_->file("resume.test")}).status, 0);
    const std::string jobs = all_ended();
    EXPECT_NE(jobs.find("job-id (integer) = " + id + "\n        job-state (enum) = completed"), std::string::npos)
        << "the document sent before the crash\n" << jobs;
    // Past 1 MiB of log at each restart (debug level), and never rotated.
    EXPECT_GT(fs::file_size(dir_->file("log")), 1u << 20);
    EXPECT_FALSE(fs::exists(dir_->file("log.O")));
    EXPECT_EQ(read_pages(print(Samples + "/photo.png", "image/png", "")).size(), 1u) << "and it prints";
    write_file(dir_->file("dark.test"),
               "{\nOPERATION Set-Printer-Attributes\nGROUP operation-attributes-tag\n"
               "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
               "ATTR uri printer-uri $uri\nATTR name requesting-user-name root\nGROUP printer-attributes-tag\n"
               "ATTR integer printer-darkness-configured 50\nSTATUS successful-ok\n}\n");
    EXPECT_EQ(run("/usr/bin/ipptool", {"-t", admin_printer_uri(), dir_->file("dark.test")}).status, 0);

    // A job whose document is still arriving keeps a later job, whose
    // document came first, waiting: jobs print in the order they came.
    write_file(dir_->file("arriving.test"),
               RootRequest + "OPERATION Create-Job\nATTR name job-name first-made\nSTATUS successful-ok\n"
                             "EXPECT job-id OF-TYPE integer\nDISPLAY job-id\n}\n" +
                   RootRequest + "OPERATION Print-Job\nATTR name job-name second-made\n"
                                 "ATTR mimeMediaType document-format image/png\nFILE $filename\nSTATUS successful-ok\n"
                                 "EXPECT job-id OF-TYPE integer\n}\n" +
                   RootRequest + "OPERATION Get-Job-Attributes\nATTR integer job-id $job-id\nDELAY 1\n"
                                 "EXPECT job-state WITH-VALUE 3\n}\n");
    RunResult arriving = run("/usr/bin/ipptool", {"-t", "-f", Samples + "/photo.png", printer_uri(), dir_->file("arriving.test")});
    EXPECT_EQ(arriving.status, 0) << "the later job did not wait\n" << std::string(arriving.out.begin(), arriving.out.end());
    const std::string shown_first(arriving.out.begin(), arriving.out.end());
    const size_t first = shown_first.find("job-id (integer) = ");
    ASSERT_NE(first, std::string::npos) << shown_first;
    const std::string first_id = std::to_string(std::atoi(shown_first.c_str() + first + 19));
    write_file(dir_->file("arrives.test"),
               RootRequest + "OPERATION Send-Document\nATTR integer job-id " + first_id +
                   "\nATTR boolean last-document true\nATTR mimeMediaType document-format image/png\nFILE $filename\n"
                   "STATUS successful-ok\n}\n");
    EXPECT_EQ(run("/usr/bin/ipptool", {"-t", "-f", Samples + "/photo.png", printer_uri(), dir_->file("arrives.test")}).status,
              0);
    const std::string ended = all_ended();
    EXPECT_NE(ended.find("job-id (integer) = " + first_id + "\n        job-state (enum) = completed"), std::string::npos)
        << ended;
}

// Rasters that differ from the printer's defaults, and Apple raster as
// driverless clients send it in draft quality: the server prints them and
// goes on (run under valgrind by the app_valgrind test).
TEST_F(App, RobustAgainstRastersOtherThanTheDefaults)
{
    struct Sent {
        const char *name, *media, *format;
        unsigned dpi;
        const char *attributes;
        uint32_t paper;
    };
    const Sent jobs[] = {
        {"letter_on_a4", "na_letter_8.5x11in", "image/pwg-raster", 600, "", 1},
        {"1200_on_600", "iso_a4_210x297mm", "image/pwg-raster", 1200, "", 9},
        {"apple_draft", "iso_a4_210x297mm", "image/urf", 300, "ATTR enum print-quality 3", 9},
    };
    for (const Sent &j : jobs) {
        SCOPED_TRACE(j.name);
        GreyPage page = grey_page(j.media, j.dpi, 7);
        std::string file = dir_->file(std::string(j.name) + ".ras");
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        cups_raster_t *ras = cupsRasterOpen(fd, std::string(j.format) == "image/urf" ? CUPS_RASTER_WRITE_APPLE
                                                                                     : CUPS_RASTER_WRITE_PWG);
        cups_page_header2_t h;
        cupsRasterInitPWGHeader(&h, pwgMediaForPWG(j.media), "sgray_8", int(j.dpi), int(j.dpi), "one-sided",
                                nullptr);
        cupsRasterWriteHeader2(ras, &h);
        for (unsigned y = 0; y < page.height; y++)
            cupsRasterWritePixels(ras, page.grey.data() + size_t(y) * page.width, page.width);
        cupsRasterClose(ras);
        close(fd);
        std::vector<PageDoc> docs = read_pages(print(file, j.format, j.attributes));
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_EQ(docs[0].paper.code, j.paper);
        EXPECT_EQ(docs[0].geometry.resolution_x, j.dpi);
        EXPECT_TRUE(docs[0].image == expected_of(page));
    }
    // Apple raster is offered at the last two resolutions, as PAPPL lists
    // them.  (Asked again if missing: PAPPL 1.4 skips attributes of an
    // answer now and then while it saves its state, as it may after the
    // last job.)
    write_file(dir_->file("urf.test"),
               "{\nOPERATION Get-Printer-Attributes\nGROUP operation-attributes-tag\n"
               "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
               "ATTR uri printer-uri $uri\nSTATUS successful-ok\nEXPECT urf-supported REPEAT-NO-MATCH REPEAT-LIMIT 5\n"
               "EXPECT urf-supported WITH-VALUE RS600-1200\n}\n");
    RunResult urf = run("/usr/bin/ipptool", {"-t", printer_uri(), dir_->file("urf.test")});
    EXPECT_EQ(urf.status, 0) << std::string(urf.out.begin(), urf.out.end());
    if (getenv("QUILLET_APP_VALGRIND")) {
        EXPECT_EQ(stop(), 0) << read_file(dir_->file("valgrind.log")).size() << " bytes of valgrind log";
        start();
    }
}

// A printer on the network that takes nothing until it is resumed, then
// keeps everything it gets.
class StalledPrinter {
public:
    StalledPrinter()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        int small = 4096;
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        listen(listener_, 1);
        thread_ = std::thread([this] {
            int c = accept(listener_, nullptr, nullptr);
            connection_ = c;
            while (!resumed_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            char buf[65536];
            ssize_t got;
            while (c >= 0 && (got = read(c, buf, sizeof buf)) > 0)
                received_.insert(received_.end(), buf, buf + got);
            if (c >= 0)
                close(c);
        });
    }
    ~StalledPrinter()
    {
        resumed_ = true;
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    void resume() { resumed_ = true; }
    // Waits until the server has sent bytes it has not taken yet.
    bool wait_for_bytes()
    {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            int queued = 0;
            if (connection_ >= 0 && ioctl(connection_, FIONREAD, &queued) == 0 && queued > 0)
                return true;
        }
        return false;
    }
    // What it received, once the connection has ended.
    std::vector<uint8_t> received()
    {
        thread_.join();
        return received_;
    }

private:
    int listener_, port_;
    std::atomic<int> connection_{-1};
    std::atomic<bool> resumed_{false};
    std::thread thread_;
    std::vector<uint8_t> received_;
};

// A job cancelled while it prints leaves whole page documents.
TEST_F(App, CancelledJobLeavesWholePageDocuments)
{
    StalledPrinter printer;
    write_file(dir_->file("slow.test"),
               "{\nOPERATION Create-Printer\nGROUP operation-attributes-tag\n"
               "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
               "ATTR uri system-uri $uri\nATTR name requesting-user-name root\n"
               "ATTR keyword printer-service-type print\nATTR uri smi55357-device-uri socket://127.0.0.1:" +
                   std::to_string(printer.port()) +
                   "\nATTR keyword smi55357-driver quillet_mono\nGROUP printer-attributes-tag\n"
                   "ATTR name printer-name slow\nSTATUS successful-ok\n}\n");
    ASSERT_EQ(run("/usr/bin/ipptool", {"-t", system_uri(), dir_->file("slow.test")}).status, 0) << log();

    // Three pages of noise: far more than the connection holds while the
    // printer takes nothing.
    GreyPage page = grey_page("iso_a4_210x297mm", 600, 5);
    std::string file = dir_->file("three.pwg");
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    for (int i = 0; i < 3; i++) {
        cups_page_header2_t h;
        cupsRasterInitPWGHeader(&h, pwgMediaForPWG(page.media.c_str()), "sgray_8", 600, 600, "one-sided", nullptr);
        cupsRasterWriteHeader2(ras, &h);
        uint32_t state = uint32_t(i) + 1;
        std::vector<uint8_t> row(page.width);
        for (unsigned y = 0; y < page.height; y++) {
            for (unsigned x = 0; x < page.width; x++) {
                state = state * 1103515245u + 12345u;
                row[x] = (state >> 16) & 1 ? 0 : 255;
            }
            cupsRasterWritePixels(ras, row.data(), page.width);
        }
    }
    cupsRasterClose(ras);
    close(fd);
    write_file(dir_->file("send.test"),
               RootRequest + "OPERATION Print-Job\nATTR mimeMediaType document-format image/pwg-raster\n"
                             "FILE $filename\nSTATUS successful-ok\n}\n");
    // The cancel comes from another client while the job prints.
    write_file(dir_->file("cancel.test"),
               RootRequest + "OPERATION Get-Jobs\nATTR keyword requested-attributes job-id,job-state\n"
                      "STATUS successful-ok\nDELAY 0.1\n"
                      "EXPECT job-state WITH-VALUE 5 REPEAT-NO-MATCH REPEAT-LIMIT 600\n"
                      "EXPECT job-id DEFINE-VALUE PRINTING\n}\n" +
                   RootRequest + "OPERATION Cancel-Job\nATTR integer job-id $PRINTING\nSTATUS successful-ok\n}\n");
    write_file(dir_->file("cancelled.test"),
               RootRequest + "OPERATION Get-Jobs\nATTR keyword which-jobs completed\n"
                      "ATTR keyword requested-attributes job-id,job-state\nSTATUS successful-ok\nDELAY 0.1\n"
                      "EXPECT job-state WITH-VALUE 7 REPEAT-NO-MATCH REPEAT-LIMIT 1200\n}\n");
    std::string slow = "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/slow";
    Process send("/usr/bin/ipptool", RunOptions({"-t", "-f", file, slow, dir_->file("send.test")}));
    // Cancelled once its first page document is on its way.
    ASSERT_TRUE(printer.wait_for_bytes()) << log();
    RunResult r = run("/usr/bin/ipptool", {"-t", slow, dir_->file("cancel.test")});
    printer.resume();
    send.finish(std::chrono::seconds(120));
    ASSERT_EQ(r.status, 0) << std::string(r.out.begin(), r.out.end()) << log();
    r = run("/usr/bin/ipptool", {"-t", slow, dir_->file("cancelled.test")});
    ASSERT_EQ(r.status, 0) << std::string(r.out.begin(), r.out.end()) << log();
    std::vector<PageDoc> docs = read_pages(printer.received());  // throws on a broken page document
    EXPECT_GE(docs.size(), 1u);
    EXPECT_LT(docs.size(), 3u) << "the job was cancelled before its last page";
}

// A printer that hangs up, early in a big job or at once before a job of
// small pages, and a file printer whose folder was removed: each fails its job
// with a reason; the server goes on.
TEST_F(App, PrinterThatGoesAwayFailsTheJobAndTheServerGoesOn)
{
    struct Gone {
        const char *name;
        bool to_a_file;
        size_t reads;  // bytes taken before the hang-up
        std::string file, format;
        bool switched_off = false;  // nothing listens
        bool linked = false;        // the folder replaced by a link
        bool opened = false;        // the folder made writable by others
    };
    const std::string big = dir_->file("gone.pwg"), small = dir_->file("small.pwg"), two = dir_->file("two.pwg");
    write_pwg(big, grey_page("iso_a4_210x297mm", 600, 3));
    // Four small pages: each is flushed alone, after the hang-up.
    write_pwg_pages(small, std::vector<GreyPage>(4, grey_page("iso_a5_148x210mm", 300, 4)));
    // Two blank ones: all of it fits in the device's buffer, and only its
    // flush fails.
    GreyPage blank = grey_page("iso_a5_148x210mm", 300, 4);
    std::fill(blank.grey.begin(), blank.grey.end(), 255);
    write_pwg_pages(two, std::vector<GreyPage>(2, blank));
    const Gone printers[] = {{"gone_big", false, 100, big, "image/pwg-raster"},
                             {"gone_small", false, 1, small, "image/pwg-raster"},
                             {"gone_two", false, 1, two, "image/pwg-raster"},
                             {"folder_gone", true, 0, Samples + "/photo.png", "image/png"},
                             {"switched_off", false, 0, big, "image/pwg-raster", true},
                             {"folder_linked", true, 0, Samples + "/photo.png", "image/png", false, true},
                             {"folder_opened", true, 0, Samples + "/photo.png", "image/png", false, false, true}};
    for (const Gone &g : printers) {
        SCOPED_TRACE(g.name);
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        if (!g.switched_off)
            listen(listener, 1);
        std::thread printer;
        std::atomic<bool> done{false};
        std::string device = "socket://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        const std::string folder = dir_->file("out/vanished");
        if (g.to_a_file) {
            fs::create_directories(folder);
            device = "file://" + folder;
        } else if (!g.switched_off) {
            // Every connection: take some bytes, then hang up at once.
            printer = std::thread([listener, reads = g.reads, &done] {
                while (!done) {
                    pollfd ready{listener, POLLIN, 0};
                    if (poll(&ready, 1, 100) <= 0)
                        continue;
                    int c = accept(listener, nullptr, nullptr);
                    std::array<char, 4096> buf;
                    if (c >= 0) {
                        [[maybe_unused]] ssize_t got = read(c, buf.data(), std::min(reads, buf.size()));
                        linger reset{1, 0};
                        setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                        close(c);
                    }
                }
            });
        }
        write_file(dir_->file("gone.test"),
                   "{\nOPERATION Create-Printer\nGROUP operation-attributes-tag\n"
                   "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
                   "ATTR uri system-uri $uri\nATTR name requesting-user-name root\n"
                   "ATTR keyword printer-service-type print\nATTR uri smi55357-device-uri " + device + "\n"
                   "ATTR keyword smi55357-driver quillet_mono\nGROUP printer-attributes-tag\n"
                   "ATTR name printer-name " + g.name + "\nSTATUS successful-ok\n}\n");
        ASSERT_EQ(run("/usr/bin/ipptool", {"-t", system_uri(), dir_->file("gone.test")}).status, 0) << log();
        if (g.switched_off) {  // its job waits: below
            close(listener);
            continue;
        }
        const std::string elsewhere = dir_->file("elsewhere");
        if (g.opened)
            chmod(folder.c_str(), 0777);
        else if (g.to_a_file)
            fs::remove(folder);
        if (g.linked) {
            fs::create_directories(elsewhere);
            fs::create_directory_symlink(elsewhere, folder);
        }
        write_file(dir_->file("print-gone.test"),
                   "{\nOPERATION Print-Job\nGROUP operation-attributes-tag\n"
                   "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
                   "ATTR uri printer-uri $uri\nATTR name requesting-user-name root\n"
                   "ATTR mimeMediaType document-format " + g.format + "\nFILE $filename\nSTATUS successful-ok\n}\n"
                   "{\nOPERATION Get-Job-Attributes\nGROUP operation-attributes-tag\n"
                   "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
                   "ATTR uri printer-uri $uri\nATTR integer job-id $job-id\nATTR name requesting-user-name root\n"
                   "STATUS successful-ok\nDELAY 0.1\nEXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 1200\n"
                   "EXPECT job-state WITH-VALUE 8\nEXPECT job-state-message\n}\n");
        std::string uri = "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/" + g.name;
        RunResult r = run("/usr/bin/ipptool", {"-t", "-f", g.file, uri, dir_->file("print-gone.test")});
        // (Two blank pages are sent in two flushes; on a busy machine both
        // may be sent before the printer has taken its byte and hung up, and
        // the job is whole.  That row is tried again: a sink that ignores a
        // failed flush completes every time.)
        for (int again = 0; again < 3 && r.status != 0 && std::string(g.name) == "gone_two"; again++)
            r = run("/usr/bin/ipptool", {"-t", "-f", g.file, uri, dir_->file("print-gone.test")});
        done = true;
        if (printer.joinable())
            printer.join();
        close(listener);
        EXPECT_EQ(r.status, 0) << std::string(r.out.begin(), r.out.end()) << log();
        if (g.linked) {
            EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written through the link";
            fs::remove(folder);
        }
        if (g.opened) {
            EXPECT_TRUE(fs::is_empty(folder)) << "nothing written into a folder others may write to";
            fs::remove(folder);
        }
        EXPECT_FALSE(fs::exists(folder)) << "no file in the folder's place";
        EXPECT_TRUE(port_answers(port_));
    }
    // A job waits for the switched-off printer, and says so; a raster sent
    // meanwhile waits behind it.
    auto print_raster = [](const char *id) {
        return RootRequest + "OPERATION Print-Job\nATTR mimeMediaType document-format image/pwg-raster\n"
                             "FILE $filename\nSTATUS successful-ok\nEXPECT job-id DEFINE-VALUE " + id + "\n}\n";
    };
    auto cancel = [](const char *id) {
        return RootRequest + "OPERATION Cancel-Job\nATTR integer job-id $" + id + "\nSTATUS successful-ok\n}\n";
    };
    write_file(dir_->file("wait.test"),
               print_raster("first") + RootRequest + "OPERATION Get-Job-Attributes\nATTR integer job-id $first\n"
               "DELAY 0.1\nEXPECT job-state-reasons WITH-VALUE printer-stopped REPEAT-NO-MATCH REPEAT-LIMIT 300\n"
               "EXPECT job-state WITH-VALUE 5\nEXPECT job-state-message WITH-VALUE \"/does not answer/\"\n}\n" +
               print_raster("queued") + RootRequest + "OPERATION Get-Job-Attributes\nATTR integer job-id $queued\n"
               "EXPECT job-state WITH-VALUE 3\n}\n" + cancel("queued") + cancel("first"));
    RunResult waits = run("/usr/bin/ipptool", {"-t", "-f", big, "ipp://127.0.0.1:" +
                                               std::to_string(port_) + "/ipp/print/switched_off",
                                               dir_->file("wait.test")});
    EXPECT_EQ(waits.status, 0) << std::string(waits.out.begin(), waits.out.end()) << log();
    // The other printer still prints.
    EXPECT_EQ(read_pages(print(Samples + "/photo.png", "image/png", "")).size(), 1u);
}

// The printer's web pages, in a real browser: the density and media type
// set there apply to the next job that does not name them.
TEST_F(App, WebPageDefaultsApplyToTheNextJob)
{
    const std::string web = "http://admin:" + std::string(Password) + "@127.0.0.1:" + std::to_string(port_);
    RunResult r = run("/usr/bin/python3", {QUILLET_WEB_SCRIPT, web, "quillet", "100", "labels"});
    ASSERT_EQ(r.status, 0) << std::string(r.out.begin(), r.out.end()) << r.err;
    std::vector<PageDoc> docs = read_pages(print(Samples + "/photo.png", "image/png", ""));
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].media.media, 8);    // labels
    EXPECT_EQ(docs[0].media.density, 4);  // darkest
    r = run("/usr/bin/python3", {QUILLET_WEB_SCRIPT, web, "quillet", "0", "stationery"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A PWG raster page of a given type, written row by row from a grey page;
// rows (when given) cuts the page short, dpi 0 writes no resolution.
void write_pwg_as(const std::string &path, const GreyPage &p, const char *type, unsigned rows, unsigned dpi)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t h;
    cupsRasterInitPWGHeader(&h, pwgMediaForPWG(p.media.c_str()), type, int(p.dpi), int(p.dpi), "one-sided", nullptr);
    h.HWResolution[0] = h.HWResolution[1] = dpi;
    cupsRasterWriteHeader2(ras, &h);
    std::vector<uint8_t> row(h.cupsBytesPerLine);
    for (unsigned y = 0; y < std::min(rows, p.height); y++) {
        const uint8_t *grey = p.grey.data() + size_t(y) * p.width;
        std::fill(row.begin(), row.end(), 0);
        for (unsigned x = 0; x < p.width; x++) {
            if (h.cupsBitsPerPixel == 1)
                row[x / 8] |= uint8_t(grey[x] < 128 ? 0x80 >> (x % 8) : 0);
            else
                row[x] = h.cupsColorSpace == CUPS_CSPACE_K ? uint8_t(255 - grey[x]) : grey[x];
        }
        cupsRasterWritePixels(ras, row.data(), h.cupsBytesPerLine);
    }
    cupsRasterClose(ras);
    close(fd);
}

// Documents the printer cannot print end their job with a reason (or are
// refused), and the next job prints; the ones it can print come out whole.
TEST_F(App, EveryDocumentPrintsWholeOrFailsWithAReason)
{
    const GreyPage a5 = grey_page("iso_a5_148x210mm", 300, 11);
    std::vector<uint8_t> noise(3000);
    uint32_t x = 7;
    for (uint8_t &b : noise)
        b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    std::string png_head = "\x89PNG\r\n\x1a\n";
    // A PNG whose header declares 100000 x 100000 pixels, then noise.
    std::string huge = png_head + std::string("\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\0\0\0\0", 21) +
                       "\x8d\x39\x54\x14" + std::string(noise.begin(), noise.end());
    // Files a document must not reach: in /tmp and in the server's own
    // temporary folder, and the server's state.
    const std::string probe = "/tmp/quillet-probe-" + std::to_string(getpid());
    const std::vector<std::string> planted = {probe, dir_->file("tmp/probe")};
    for (const std::string &at : planted) {
        write_file(at + "-secret", "secret");
        chmod((at + "-secret").c_str(), 0600);
        write_file(at + "-victim", "victim");
    }
    std::string probing = "%!PS\n/hit false def\n/try { mark exch stopped not { /hit true def } if cleartomark } def\n";
    for (const std::string &at : planted)
        probing += "{ (" + at + "-secret) (r) file 6 string readstring } try\n{ (" + at +
                   "-victim) deletefile } try\n{ (" + at + "-new) (w) file closefile } try\n";
    probing += "{ (" + dir_->file("state") + ") (r) file 6 string readstring } try\n"
               "hit { 0 0 moveto 500 0 rlineto 0 500 rlineto -500 0 rlineto closepath fill } if showpage\n";
    struct Document {
        const char *name, *format;
        std::function<void(const std::string &)> make;
        bool prints;
        bool blank = false;            // prints a page without ink
        std::string attributes = "";  // of the job
        std::string title = "";       // the job's name, when not doc-NAME
        std::string message = "";     // what the job's state message says
        bool dithered = false;        // a left-to-right grey gradient comes out dithered
        unsigned whole_at = 0;        // dpi: a frame 3.5 mm inside the sheet prints on these sides
        std::array<bool, 4> sides{true, true, true, true};  // left, top, right, bottom
        std::string expect = "";                             // more of the ended job's attributes
    };
    const Document documents[] = {
        {"pdf", "application/pdf", [](auto &f) { fs::copy_file(Samples + "/brochure.pdf", f); }, true},
        {"postscript", "application/postscript", [](auto &f) { fs::copy_file(Samples + "/shapes.ps", f); }, true},
        {"text", "text/plain", [](auto &f) { write_file(f, "plain text\n"); }, false},
        {"noise", "application/octet-stream", [&](auto &f) { write_file(f, std::string(noise.begin(), noise.end())); },
         false},
        {"garbage_png", "image/png",
         [&](auto &f) { write_file(f, png_head + std::string(noise.begin(), noise.end())); }, false},
        {"huge_png", "image/png", [&](auto &f) { write_file(f, huge); }, false},
        {"truncated_raster", "image/pwg-raster", [&](auto &f) { write_pwg_as(f, a5, "sgray_8", 100, 300); }, false},
        {"zero_dpi", "image/pwg-raster", [&](auto &f) { write_pwg_as(f, a5, "sgray_8", a5.height, 0); }, false},
        {"black_1", "image/pwg-raster", [&](auto &f) { write_pwg_as(f, a5, "black_1", a5.height, 300); }, true},
        {"black_8", "image/pwg-raster", [&](auto &f) { write_pwg_as(f, a5, "black_8", a5.height, 300); }, true},
        // A photo without a say comes out in grey levels, not black and white.
        {"photo", "image/png", [](auto &f) { fs::copy_file(Samples + "/photo.png", f); }, true, false, "", "", "",
         true},
        // Every read, write and deletion outside the document fails.
        {"file_probe", "application/postscript", [&](auto &f) { write_file(f, probing); }, true, true},
        // A legal name longer than a file name may be.
        {"long_name", "image/png", [](auto &f) { fs::copy_file(Samples + "/photo.png", f); }, true, false, "",
         std::string(254, 'n')},
        // The page limit (20 for this server): pages without end, copies.
        {"endless", "application/postscript", [](auto &f) { write_file(f, "%!PS\n{ showpage } loop\n"); }, false,
         false, "", "", "limit of 20 pages", false, 0, {}, "EXPECT job-impressions-completed WITH-VALUE 20\n"},
        // Silence past its limit (15 s for this server).
        {"silent", "application/postscript", [](auto &f) { write_file(f, "%!PS\n{ } loop\n"); }, false, false, "",
         "", "made nothing for 15 seconds"},
        {"copies_999", "image/png", [](auto &f) { fs::copy_file(Samples + "/photo.png", f); }, false, false,
         "GROUP job-attributes-tag\nATTR integer copies 999\n"},
        // Fitted into what the printer prints of the sheet, at each resolution.
        {"frame_300", "application/pdf", [](auto &f) { fs::copy_file(Samples + "/frame.pdf", f); }, true, false,
         "GROUP job-attributes-tag\nATTR enum print-quality 3\n", "", "", false, 300},
        {"frame_600", "application/pdf", [](auto &f) { fs::copy_file(Samples + "/frame.pdf", f); }, true, false,
         "", "", "", false, 600},
        {"frame_1200", "application/pdf", [](auto &f) { fs::copy_file(Samples + "/frame.pdf", f); }, true, false,
         "GROUP job-attributes-tag\nATTR enum print-quality 5\n", "", "", false, 1200},
        // A Letter page filling A4: its top and bottom reach the edges, its
        // sides are cut off.
        {"fill_letter", "application/postscript",
         [](auto &f) {
             write_file(f, "%!PS\n<</PageSize[612 792]>>setpagedevice 4 setlinewidth 10 10 592 772 rectstroke "
                           "showpage\n");
         },
         true, false, "GROUP job-attributes-tag\nATTR keyword print-scaling fill\n", "", "", false, 600,
         {false, true, false, true}},
        // A header claiming 100000 x 100000 pixels, refused before its rows.
        {"oversized", "image/pwg-raster",
         [](auto &f) {
             int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
             cups_page_header2_t h;
             cupsRasterInitPWGHeader(&h, pwgMediaForPWG("iso_a4_210x297mm"), "sgray_8", 300, 300, "one-sided",
                                     nullptr);
             h.cupsWidth = h.cupsHeight = h.cupsBytesPerLine = 100000;
             cupsRasterWriteHeader2(ras, &h);
             std::vector<uint8_t> row(h.cupsBytesPerLine, 255);
             for (int y = 0; y < 4; y++)
                 cupsRasterWritePixels(ras, row.data(), h.cupsBytesPerLine);
             cupsRasterClose(ras);
             close(fd);
         },
         false, false, "", "", "larger than any paper"},
    };
    // The server's descriptors other than its clients' connections:
    // Ghostscript's pipes and every spool file are closed after each job.
    auto descriptors = [] {
        size_t count = 0;
        std::error_code gone;  // (a descriptor may close while it is read)
        for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(server_->pid()) + "/fd", gone))
            count += fs::read_symlink(fd.path(), gone).string().rfind("socket:", 0) != 0;
        return count;
    };
    const size_t descriptors_before = descriptors();
    for (const Document &d : documents) {
        SCOPED_TRACE(d.name);
        const std::string file = dir_->file(std::string("doc-") + d.name);
        d.make(file);
        const std::string job = d.title.empty() ? std::string("doc-") + d.name : d.title;
        write_file(dir_->file(std::string("doc-") + d.name + ".test"),
                   "{\nOPERATION Print-Job\nGROUP operation-attributes-tag\n"
                   "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
                   "ATTR uri printer-uri $uri\nATTR name requesting-user-name root\nATTR name job-name " + job +
                       "\nATTR mimeMediaType document-format " + d.format + "\n" + d.attributes +
                       "\nFILE $filename\nSTATUS successful-ok\nSTATUS client-error-document-format-not-supported\n"
                       "STATUS client-error-document-format-error\n}\n"
                       "{\nOPERATION Get-Job-Attributes\nSKIP-IF-NOT-DEFINED job-id\nGROUP operation-attributes-tag\n"
                       "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
                       "ATTR uri printer-uri $uri\nATTR integer job-id $job-id\nATTR name requesting-user-name root\n"
                       "STATUS successful-ok\nDELAY 0.1\n"
                       "EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 1200\n" +
                       (d.prints ? "EXPECT job-state WITH-VALUE 9\n"
                                 : "EXPECT job-state WITH-VALUE 8\nEXPECT job-state-message" +
                                       (d.message.empty() ? std::string() : " WITH-VALUE \"/" + d.message + "/\"") +
                                       "\n") +
                       d.expect + "}\n");
        RunResult r = run("/usr/bin/ipptool", {"-t", "-f", file, printer_uri(),
                                               dir_->file(std::string("doc-") + d.name + ".test")});
        EXPECT_EQ(r.status, 0) << std::string(r.out.begin(), r.out.end()) << log();
        const std::string out = output_of(dir_->file("out"), job);
        if (!out.empty()) {
            EXPECT_GT(fs::file_size(out), 0u) << "a job that wrote nothing leaves no file";
        }
        if (d.blank) {
            std::vector<PageDoc> docs = read_pages(read_file(out));
            ASSERT_EQ(docs.size(), 1u);
            EXPECT_EQ(std::count(docs[0].image.bits.begin(), docs[0].image.bits.end(), 0),
                      long(docs[0].image.bits.size())) << "a read, write or deletion succeeded";
            for (const std::string &at : planted) {
                EXPECT_EQ(read_file(at + "-secret"), std::vector<uint8_t>({'s', 'e', 'c', 'r', 'e', 't'}));
                EXPECT_TRUE(fs::exists(at + "-victim")) << at;
                EXPECT_FALSE(fs::exists(at + "-new")) << at;
            }
        } else if (d.dithered) {
            const Bitmap page = read_pages(read_file(out)).at(0).image;
            auto ink = [&](unsigned x, unsigned y) { return (page.bits[size_t(y) * page.bpl() + x / 8] >> (7 - x % 8)) & 1; };
            // The middle rows of the picture, between the first and last
            // rows with ink; six bands across its inner width.
            unsigned top = page.h, bottom = 0, left = page.w, right = 0;
            for (unsigned y = 0; y < page.h; y++)
                for (unsigned x = 0; x < page.w; x++)
                    if (ink(x, y)) {
                        top = std::min(top, y), bottom = std::max(bottom, y);
                        left = std::min(left, x), right = std::max(right, x);
                    }
            ASSERT_LT(top, bottom);
            const unsigned middle = (top + bottom) / 2, inner = left + (right - left) / 10,
                           width = (right - left) * 8 / 10;
            std::vector<double> levels;
            for (unsigned band = 0; band < 6; band++) {
                unsigned dots = 0, all = 0;
                for (unsigned y = middle - 16; y < middle + 16; y++)
                    for (unsigned x = inner + band * width / 6; x < inner + (band + 1) * width / 6; x++, all++)
                        dots += ink(x, y);
                levels.push_back(double(dots) / all);
            }
            for (size_t i = 1; i < levels.size(); i++)
                EXPECT_LT(levels[i], levels[i - 1]) << "band " << i << ": grey levels fall across the gradient";
            EXPECT_GE(std::count_if(levels.begin(), levels.end(), [](double l) { return l > 0.05 && l < 0.95; }), 4)
                << "grey levels, not black and white";
        } else if (d.whole_at) {
            const PageDoc doc = read_pages(read_file(out)).at(0);
            const Bitmap &page = doc.image;
            EXPECT_EQ(doc.geometry.resolution_y, d.whole_at);
            const unsigned near = d.whole_at * 5 / 25;  // 5 mm
            auto dot = [&](unsigned x, unsigned y) { return (page.bits[size_t(y) * page.bpl() + x / 8] >> (7 - x % 8)) & 1; };
            // Each side of the frame, across the middle row and column.
            std::array<bool, 4> ink{};  // left, top, right, bottom
            for (unsigned i = 0; i < near; i++) {
                ink[0] |= dot(i, page.h / 2), ink[2] |= dot(page.w - 1 - i, page.h / 2);
                ink[1] |= dot(page.w / 2, i), ink[3] |= dot(page.w / 2, page.h - 1 - i);
            }
            EXPECT_EQ(ink, d.sides) << "the frame's sides printed";
        } else if (d.prints && d.title.empty()) {
            std::vector<PageDoc> docs = read_pages(read_file(out));
            ASSERT_GE(docs.size(), 1u);
            if (std::string(d.format) == "image/pwg-raster")
                EXPECT_TRUE(docs[0].image == expected_of(a5)) << "the page as sent";
            else
                EXPECT_NE(std::count(docs[0].image.bits.begin(), docs[0].image.bits.end(), 0),
                          long(docs[0].image.bits.size())) << "ink on the page";
        }
        EXPECT_EQ(read_pages(print(Samples + "/photo.png", "image/png", "")).size(), 1u) << "the next job prints";
    }
    for (const std::string &at : planted)
        for (const char *file : {"-secret", "-victim", "-new"})
            fs::remove(at + file);
    EXPECT_EQ(descriptors(), descriptors_before) << "no descriptor left open";
    // Nor a conversion's scratch folder.
    for (const auto &conversions : fs::directory_iterator(dir_->file("tmp"))) {
        if (conversions.path().filename().string().rfind("quillet-conversions-", 0) == 0) {
            EXPECT_TRUE(fs::is_empty(conversions.path())) << conversions.path();
        }
    }
}

// Copies of a job of several pages come collated: the job again per copy,
// with a blank back side between two-sided copies of an odd page count.
TEST_F(App, CopiesOfSeveralPagesComeCollated)
{
    std::vector<GreyPage> pages;
    for (uint32_t seed = 1; seed <= 3; seed++)
        pages.push_back(grey_page("iso_a5_148x210mm", 300, seed));
    std::string file = dir_->file("three-pages.pwg");
    write_pwg_pages(file, pages);
    const Bitmap blank = expected_of(GreyPage{pages[0].width, pages[0].height, 300, pages[0].media,
                                              std::vector<uint8_t>(pages[0].grey.size(), 255)});
    for (const char *sides : {"one-sided", "two-sided-long-edge"}) {
        SCOPED_TRACE(sides);
        const bool two = std::string(sides) != "one-sided";
        // Every copy's pages are counted.
        std::vector<PageDoc> docs =
            read_pages(print(file, "image/pwg-raster", "ATTR integer copies 2\nATTR keyword sides " + std::string(sides),
                             "9", "EXPECT job-impressions-completed WITH-VALUE 6\n"));
        std::vector<const GreyPage *> order = {&pages[0], &pages[1], &pages[2], nullptr, &pages[0], &pages[1],
                                               &pages[2]};
        if (!two)
            order.erase(order.begin() + 3);
        ASSERT_EQ(docs.size(), order.size());
        for (size_t i = 0; i < docs.size(); i++) {
            EXPECT_EQ(docs[i].copies.copies, 1u);
            EXPECT_EQ(docs[i].duplex.duplex, two ? 1u : 0u);
            EXPECT_TRUE(docs[i].image == (order[i] ? expected_of(*order[i]) : blank)) << "page document " << i;
        }
    }
}

// The server as strangers meet it: a client in a network namespace of its
// own, on the other end of a veth pair, tries every door without the
// administrator's password; each attempt is checked by its effect.  Then a
// local user who is not root tries the socket, and the command line's own
// server is checked for listening on the network.
TEST(Hostile, StrangersPrintAndChangeNothing)
{
    TempDir d;
    for (const char *folder : {"out", "spool", "run", "state.d"})
        fs::create_directories(d.file(folder));
    const std::string client = "quillet-client-" + std::to_string(getpid());
    auto sh = [](const std::string &command) { return run("/bin/sh", {"-c", command}).status; };
    ASSERT_EQ(sh("ip netns add " + client + " && ip link add qv0 type veth peer name qv1 && ip link set qv1 netns " +
                 client + " && ip addr add 10.231.0.1/24 dev qv0 && ip link set qv0 up && ip netns exec " + client +
                 " sh -c 'ip addr add 10.231.0.2/24 dev qv1 && ip addr add 10.231.0.3/24 dev qv1 && ip link set qv1 up && ip link set lo up'"),
              0);
    struct Cleanup {
        std::string netns;
        ~Cleanup() { run("/bin/sh", {"-c", "ip netns del " + netns + "; ip link del qv0 2>/dev/null; true"}); }
    } cleanup{client};

    const int port = 8640;
    const std::map<std::string, std::string> env = {{"QUILLET_RUNTIME_DIR", d.file("run")},
                                                    {"QUILLET_STATE_DIR", d.file("state.d")}};
    RunOptions server({"server", "-o", "server-port=" + std::to_string(port), "-o", "log-file=" + d.file("log"), "-o",
                       "log-level=debug", "-o", "spool-directory=" + d.file("spool"), "-o",
                       "output-directory=" + d.file("out")});
    server.env = env;
    Process app(QUILLET_APP, server);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!serving(port, d.file("run")) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RunOptions set({"set-password"});
    set.env = env;
    Process password(QUILLET_APP, set);
    password.write({Password, Password + std::strlen(Password)});
    password.write({'\n'});
    password.close_input();
    ASSERT_EQ(password.finish(std::chrono::seconds(60)).status, 0);
    // Listing the drivers needs no server of its own beside this one.
    RunOptions list({"drivers"});
    list.env = env;
    RunResult drivers = Process(QUILLET_APP, list).finish(std::chrono::seconds(60));
    EXPECT_EQ(drivers.status, 0) << drivers.err;
    EXPECT_NE(std::string(drivers.out.begin(), drivers.out.end()).find("quillet_mono"), std::string::npos);

    const std::string head = "{\nGROUP operation-attributes-tag\nATTR charset attributes-charset utf-8\n"
                             "ATTR naturalLanguage attributes-natural-language en\n";
    auto create = [&](const std::string &name, const std::string &device) {
        return head + "OPERATION Create-Printer\nATTR uri system-uri $uri\nATTR name requesting-user-name root\n"
                      "ATTR keyword printer-service-type print\nATTR uri smi55357-device-uri " + device +
               "\nATTR keyword smi55357-driver quillet_mono\nGROUP printer-attributes-tag\nATTR name printer-name " +
               name + "\n}\n";
    };
    auto ipp = [&](const std::string &where, const std::string &uri, const std::string &body,
                   const std::string &file = Samples + "/photo.png") {
        write_file(d.file("t.test"), body);
        std::string command = (where == "remote" ? "ip netns exec " + client + " " : std::string()) +
                              "/usr/bin/ipptool -T 30 -t -f '" + file + "' '" + uri + "' '" + d.file("t.test") + "'";
        RunResult r = run("/bin/sh", {"-c", command});
        return std::pair{r.status, std::string(r.out.begin(), r.out.end())};
    };
    const std::string local = "ipp://admin:" + std::string(Password) + "@127.0.0.1:" + std::to_string(port);
    const std::string remote_server = "ipp://10.231.0.1:" + std::to_string(port);
    ASSERT_EQ(ipp("local", local + "/ipp/system", create("p", "file://" + d.file("out"))).first, 0);

    // What the printer looks like to its administrator.
    auto state = [&](const std::string &attribute) {
        auto [status, out] = ipp("local", local + "/ipp/print/p",
                                 head + "OPERATION Get-Printer-Attributes\nATTR uri printer-uri $uri\n"
                                        "ATTR keyword requested-attributes " + attribute + "\nDISPLAY " + attribute +
                                     "\n}\n");
        size_t at = out.find(attribute + " (");
        return status == 0 && at != std::string::npos ? out.substr(out.find("= ", at) + 2, 8) : std::string("gone");
    };
    auto printer_exists = [&](const std::string &name) {
        return ipp("local", local + "/ipp/system",
                   head + "OPERATION Get-Printers\nATTR uri system-uri $uri\nDISPLAY printer-name\n}\n")
                   .second.find("= " + name + "\n") != std::string::npos;
    };
    std::string before_darkness = state("printer-darkness-configured");
    // Another user's held job, which a stranger may neither cancel nor
    // release.
    auto [held_status, held_out] =
        ipp("local", "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/p",
            head + "OPERATION Print-Job\nATTR uri printer-uri $uri\nATTR name requesting-user-name alice\n"
                   "ATTR mimeMediaType document-format image/png\nGROUP job-attributes-tag\n"
                   "ATTR keyword job-hold-until indefinite\nFILE $filename\nSTATUS successful-ok\nDISPLAY job-id\n}\n");
    ASSERT_EQ(held_status, 0) << held_out;
    const std::string held_job = std::to_string(std::atoi(held_out.c_str() + held_out.find("job-id (integer) = ") + 19));
    auto still_held = [&] {
        return ipp("local", local + "/ipp/print/p",
                   head + "OPERATION Get-Job-Attributes\nATTR uri printer-uri $uri\nATTR integer job-id " + held_job +
                       "\nEXPECT job-state WITH-VALUE 4\n}\n")
                   .first == 0;
    };
    struct Door {
        const char *name, *path, *operation;
        std::string attributes;
        std::function<bool()> unchanged;
    };
    const Door doors[] = {
        {"create_file_printer", "/ipp/system", nullptr, create("evil", "file:///etc"), [&] { return !printer_exists("evil"); }},
        {"delete_printer", "/ipp/print/p", "Delete-Printer", "", [&] { return printer_exists("p"); }},
        {"disable_printer", "/ipp/print/p", "Disable-Printer", "",
         [&] { return state("printer-is-accepting-jobs").rfind("true", 0) == 0; }},
        {"pause_printer", "/ipp/print/p", "Pause-Printer", "", [&] { return state("printer-state").rfind("idle", 0) == 0; }},
        {"set_defaults", "/ipp/print/p", "Set-Printer-Attributes",
         "GROUP printer-attributes-tag\nATTR integer printer-darkness-configured 100\n",
         [&] { return state("printer-darkness-configured") == before_darkness; }},
        {"cancel_others_job", "/ipp/print/p", "Cancel-Job", "ATTR integer job-id " + held_job + "\n", still_held},
        {"release_others_job", "/ipp/print/p", "Release-Job", "ATTR integer job-id " + held_job + "\n", still_held},
    };
    for (const Door &door : doors) {
        SCOPED_TRACE(door.name);
        std::string body = door.operation ? head + "OPERATION " + door.operation +
                                                "\nATTR uri printer-uri $uri\nATTR name requesting-user-name root\n" +
                                                door.attributes + "\n}\n"
                                          : door.attributes;
        for (const std::string &who : {remote_server, "ipp://admin:wrong@10.231.0.1:" + std::to_string(port)}) {
            ipp("remote", who + door.path, body);
            EXPECT_TRUE(door.unchanged()) << who;
        }
    }
    // Guessing the password is slowed per address: after 20 wrong ones the
    // right one still works, but waits its turn.
    const std::string pause = head + "OPERATION Pause-Printer\nATTR uri printer-uri $uri\n"
                                     "ATTR name requesting-user-name root\nSTATUS successful-ok\n}\n";
    const std::string remote_admin = "ipp://admin:" + std::string(Password) + "@10.231.0.1:" + std::to_string(port);
    RunResult guesses = run(
        "/bin/sh", {"-c", "ip netns exec " + client + " /usr/bin/python3 -c \"import base64, ssl, urllib.request as u\n"
                                                      "for n in range(20):\n"
                                                      "  r = u.Request('https://10.231.0.1:" + std::to_string(port) +
                                                      "/config', headers={'Authorization': 'Basic ' + "
                                                      "base64.b64encode(b'admin:wrong%d' % n).decode()})\n"
                                                      "  try: u.urlopen(r, context=ssl._create_unverified_context()); "
                                                      "print('opened')\n"
                                                      "  except Exception as e: pass\""});
    EXPECT_EQ(std::string(guesses.out.begin(), guesses.out.end()), "") << guesses.err;
    const auto guessed = std::chrono::steady_clock::now();
    EXPECT_EQ(ipp("remote", remote_admin + "/ipp/print/p", pause).first, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - guessed, std::chrono::milliseconds(400)) << "the right one came at once";
    EXPECT_EQ(ipp("remote", remote_admin + "/ipp/print/p",
                  head + "OPERATION Resume-Printer\nATTR uri printer-uri $uri\nSTATUS successful-ok\n}\n").first,
              0);

    // A flood from one address: its connections past the bound are closed
    // as they come, and while it holds the rest a request from another
    // address, with a requested-attributes of 5,000 names, is answered at
    // once.
    RunResult flood = run("/usr/bin/ip", {"netns", "exec", client, "/usr/bin/python3", "-c", R"PY(
import socket, struct, sys, time
held = [socket.create_connection(("10.231.0.1", int(sys.argv[1]))) for _ in range(40)]
for s in held: s.settimeout(0.2)
closed = set()
for _ in range(50):
    for n, s in enumerate(held):
        try:
            if s.recv(1) == b"": closed.add(n)
        except socket.timeout: pass
    if len(closed) >= 8: break
print("closed", len(closed), flush=True)
def attr(tag, name, value): return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value
body = (struct.pack(">BBHI", 2, 0, 0x0B, 1) + b"\x01" + attr(0x47, b"attributes-charset", b"utf-8") +
        attr(0x48, b"attributes-natural-language", b"en") +
        attr(0x45, b"printer-uri", b"ipp://10.231.0.1:" + sys.argv[1].encode() + b"/ipp/print/p") +
        attr(0x44, b"requested-attributes", b"all") + attr(0x44, b"", b"all") * 4999 + b"\x03")
import http.client
elsewhere = http.client.HTTPConnection("10.231.0.1", int(sys.argv[1]), timeout=600, source_address=("10.231.0.3", 0))
asked = time.monotonic()
elsewhere.request("POST", "/ipp/print/p", body, {"Content-Type": "application/ipp"})
reply = elsewhere.getresponse().read()
print("status", struct.unpack(">H", reply[2:4])[0], "seconds", time.monotonic() - asked)
)PY", std::to_string(port)});
    const std::string flooded(flood.out.begin(), flood.out.end());
    EXPECT_NE(flooded.find("closed 8\n"), std::string::npos) << flooded << flood.err;
    ASSERT_NE(flooded.find("status 0 seconds "), std::string::npos) << flooded << flood.err;
    EXPECT_LT(std::stod(flooded.substr(flooded.find("seconds ") + 8)), 5.0) << flooded;

    // The log page is off, the web forms need the password too, and no
    // page shows a stranger a form (with the token of its address).
    RunResult web = run("/bin/sh", {"-c", "ip netns exec " + client + " /usr/bin/python3 -c \"import urllib.request as u\n"
                                              "for p in ('/logs', '/p/printing', '/config', '/addprinter', '/p'):\n"
                                              "  try: u.urlopen('http://10.231.0.1:" + std::to_string(port) +
                                              "' + p, b'print-darkness=100'); print('opened', p)\n"
                                              "  except Exception as e: print(p, e)\n"
                                              "if b'<form' in u.urlopen('http://10.231.0.1:" + std::to_string(port) +
                                              "/').read(): print('opened: a form on the home page')\""});
    EXPECT_EQ(std::string(web.out.begin(), web.out.end()).find("opened"), std::string::npos)
        << std::string(web.out.begin(), web.out.end());
    EXPECT_EQ(state("printer-darkness-configured"), before_darkness);

    // Not even the administrator sends a file printer outside the output
    // folder, or into a folder beside it whose name begins alike.
    fs::create_directories(d.file("out-evil"));
    for (const std::string &folder : {std::string("/etc"), d.file("out-evil")}) {
        ipp("local", local + "/ipp/system", create("outside", "file://" + folder));
        EXPECT_FALSE(printer_exists("outside")) << folder;
    }
    // A device the server does not print to, and a folder that does not
    // exist, are refused with a reason a person reads.
    for (const std::string &device : {std::string("ipp://10.231.0.2/ipp/print"), "file://" + d.file("out/none")}) {
        auto [status, said] = ipp("local", local + "/ipp/system",
                                  create("elsewhere", device).substr(0, create("elsewhere", device).size() - 2) +
                                      "STATUS client-error-attributes-or-values-not-supported\n"
                                      "EXPECT status-message WITH-VALUE \"/^The device URI is refused/\"\n}\n");
        EXPECT_EQ(status, 0) << device << "\n" << said;
    }

    // A client that does not upgrade to TLS prints over plain IPP.
    RunResult plain = run("/bin/sh", {"-c", "ip netns exec " + client + " /usr/bin/python3 -c \"\n"
        "import struct, urllib.request as u\n"
        "def attr(tag, name, value): return struct.pack('>BH', tag, len(name)) + name + struct.pack('>H', len(value)) + value\n"
        "uri = b'ipp://10.231.0.1:" + std::to_string(port) + "/ipp/print/p'\n"
        "body = struct.pack('>BBHI', 2, 0, 2, 1) + b'\\\\x01' + attr(0x47, b'attributes-charset', b'utf-8') + "
        "attr(0x48, b'attributes-natural-language', b'en') + attr(0x45, b'printer-uri', uri) + "
        "attr(0x42, b'requesting-user-name', b'phone') + attr(0x42, b'job-name', b'plain') + "
        "attr(0x49, b'document-format', b'image/png') + b'\\\\x03' + open('" + Samples + "/photo.png', 'rb').read()\n"
        "r = u.urlopen(u.Request('http://10.231.0.1:" + std::to_string(port) + "/ipp/print/p', body, "
        "{'Content-Type': 'application/ipp'}), timeout=60).read()\n"
        "print('status', struct.unpack('>H', r[2:4])[0])\""});
    EXPECT_NE(std::string(plain.out.begin(), plain.out.end()).find("status 0\n"), std::string::npos)
        << std::string(plain.out.begin(), plain.out.end()) << plain.err;

    // A stranger cancels their own held job, and not another user's: with
    // Cancel-Job, and Cancel-My-Jobs (which cancels every job) is refused.
    auto held = [&](const std::string &where, const std::string &server, const std::string &user) {
        auto [status, out] = ipp(where, server + "/ipp/print/p",
                                 head + "OPERATION Print-Job\nATTR uri printer-uri $uri\nATTR name "
                                        "requesting-user-name " + user + "\nATTR mimeMediaType document-format "
                                        "image/png\nGROUP job-attributes-tag\nATTR keyword job-hold-until "
                                        "indefinite\nFILE $filename\nSTATUS successful-ok\nDISPLAY job-id\n}\n");
        EXPECT_EQ(status, 0) << out;
        const size_t at = out.find("job-id (integer) = ");
        return at == std::string::npos ? std::string("0") : out.substr(at + 19, out.find('\n', at) - at - 19);
    };
    const std::string others = held("local", local, "other"), mine = held("remote", remote_server, "stranger");
    auto job_state = [&](const std::string &id) {
        return ipp("local", local + "/ipp/print/p",
                   head + "OPERATION Get-Job-Attributes\nATTR uri printer-uri $uri\nATTR integer job-id " + id +
                       "\nDISPLAY job-state\n}\n").second;
    };
    auto [refused, refusal] = ipp("remote", remote_server + "/ipp/print/p",
                                  head + "OPERATION Cancel-My-Jobs\nATTR uri printer-uri $uri\nATTR name "
                                         "requesting-user-name stranger\nSTATUS successful-ok\n}\n");
    EXPECT_NE(refused, 0) << refusal;
    EXPECT_NE(job_state(others).find("= pending-held"), std::string::npos) << job_state(others);
    auto [cancelled, reply] = ipp("remote", remote_server + "/ipp/print/p",
                                  head + "OPERATION Cancel-Job\nATTR uri printer-uri $uri\nATTR integer job-id " +
                                      mine + "\nATTR name requesting-user-name stranger\nSTATUS successful-ok\n}\n");
    EXPECT_EQ(cancelled, 0) << reply;
    EXPECT_NE(job_state(mine).find("= canceled"), std::string::npos) << job_state(mine);
    EXPECT_NE(job_state(others).find("= pending-held"), std::string::npos) << job_state(others);

    // A link planted in the output folder under every name the next job's
    // file could take is not followed.
    write_file(d.file("target"), "untouched");
    for (int n = 1; n <= 50; n++)
        fs::create_symlink(d.file("target"), d.file("out/" + std::to_string(n) + "-remote.prn"));

    // A stranger prints, and the page comes out.
    auto [printed, said] = ipp("remote", remote_server + "/ipp/print/p",
                               head + "OPERATION Print-Job\nATTR uri printer-uri $uri\nATTR name requesting-user-name "
                                      "stranger\nATTR name job-name remote\nATTR mimeMediaType document-format image/png\n"
                                      "FILE $filename\nSTATUS successful-ok\n}\n" + head +
                                   "OPERATION Get-Job-Attributes\nATTR uri printer-uri $uri\nATTR integer job-id $job-id\n"
                                   "STATUS successful-ok\nDELAY 0.1\nEXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH "
                                   "REPEAT-LIMIT 600\nEXPECT job-state WITH-VALUE 9\n}\n");
    EXPECT_EQ(printed, 0) << said;
    EXPECT_EQ(read_pages(read_file(output_of(d.file("out"), "remote"))).size(), 1u);
    EXPECT_EQ(read_file(d.file("target")), std::vector<uint8_t>({'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'}));
    // Its name is for the stranger alone.
    auto names = [&](const std::string &user) {
        return ipp("remote", remote_server + "/ipp/print/p",
                   head + "OPERATION Get-Jobs\nATTR uri printer-uri $uri\nATTR name requesting-user-name " + user +
                       "\nATTR keyword which-jobs all\nATTR keyword requested-attributes all\nDISPLAY job-name\n}\n")
            .second;
    };
    EXPECT_NE(names("stranger").find("= remote"), std::string::npos);
    EXPECT_EQ(names("other").find("remote"), std::string::npos) << names("other");
    RunResult page = run("/usr/bin/ip", {"netns", "exec", client, "/usr/bin/python3", "-c",
                                         "import urllib.request as u; print(u.urlopen('http://10.231.0.1:" +
                                             std::to_string(port) + "/p').read().decode())"});
    ASSERT_EQ(page.status, 0);
    EXPECT_EQ(std::string(page.out.begin(), page.out.end()).find(">remote<"), std::string::npos);

    // The socket's folder admits root alone.
    struct stat folder{};
    ASSERT_EQ(stat(d.file("run").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    chmod(d.path().c_str(), 0755);
    RunResult nobody = run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                                                "-c", "import socket; s = socket.socket(socket.AF_UNIX); s.connect('" +
                                                          d.file("run/quillet-printer-app.sock") + "')"});
    EXPECT_NE(nobody.status, 0) << "a user who is not root reached the socket";

    // The command line's own server listens on its socket and nowhere else.
    fs::create_directories(d.file("private"));
    const std::map<std::string, std::string> alone = {{"QUILLET_RUNTIME_DIR", d.file("private/run")},
                                                      {"QUILLET_STATE_DIR", d.file("private")}};
    // Ports listened on, other than the server's under test.
    auto listening = [] {
        std::set<std::string> ports;
        for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            const std::vector<uint8_t> bytes = read_file(table);
            std::istringstream lines(std::string(bytes.begin(), bytes.end()));
            for (std::string line; std::getline(lines, line);) {
                std::istringstream fields(line);
                std::string slot, local_address, remote_address, st;
                fields >> slot >> local_address >> remote_address >> st;
                if (st == "0A" && local_address.substr(local_address.find(':') + 1) != "21C0")  // 8640
                    ports.insert(local_address);
            }
        }
        return ports;
    };
    const std::set<std::string> listening_before = listening();
    RunOptions printers({"printers"});
    printers.env = alone;
    EXPECT_EQ(Process(QUILLET_APP, printers).finish(std::chrono::seconds(60)).status, 0);
    EXPECT_EQ(listening(), listening_before) << "listening beside the server under test";
    // It ends once its command is done.
    const std::string private_socket = d.file("private/run/quillet-printer-app.sock");
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         socket_answers(private_socket) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(socket_answers(private_socket)) << "the command line's own server still runs";
    RunOptions shutdown({"shutdown"});
    shutdown.env = alone;
    Process(QUILLET_APP, shutdown).finish(std::chrono::seconds(60));
    app.signal(SIGTERM);
    app.finish(std::chrono::seconds(60));
}

// A server of its own in folder d, on port, with extra options; its
// standard error (and output) go to d/stderr.  Null when it does not
// answer within a minute.
std::unique_ptr<Process> own_server(const TempDir &d, int port, const std::vector<std::string> &extra,
                                    const std::map<std::string, std::string> &env = {})
{
    for (const char *folder : {"out", "spool", "run", "state.d"})
        fs::create_directories(d.file(folder));
    std::string command = "exec '" + std::string(QUILLET_APP) + "' server -o listen-hostname=127.0.0.1 -o server-port=" +
                          std::to_string(port) + " -o spool-directory=" + d.file("spool") +
                          " -o output-directory=" + d.file("out");
    for (const std::string &option : extra)
        command += " -o '" + option + "'";
    RunOptions options({"-c", command + " >" + d.file("stderr") + " 2>&1"});
    options.env = {{"QUILLET_RUNTIME_DIR", d.file("run")}, {"QUILLET_STATE_DIR", d.file("state.d")}};
    options.env.insert(env.begin(), env.end());
    auto server = std::make_unique<Process>("/bin/sh", options);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!serving(port, d.file("run")) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return serving(port, d.file("run")) ? std::move(server) : nullptr;
}

// A server that cannot start as asked says why and does not start: an
// option out of its range, or a server already on its socket.
TEST(Start, RefusedWithTheReason)
{
    TempDir d;
    std::unique_ptr<Process> first = own_server(d, 8653, {});
    ASSERT_TRUE(first);
    const struct {
        const char *option;
        std::string said;
        bool beside_the_first = false;
    } refusals[] = {
        {"page-limit=abc", "-o page-limit takes a whole number from 1 to 1000000, not 'abc'"},
        {"page-limit=-5", "-o page-limit takes a whole number from 1 to 1000000, not '-5'"},
        {"max-document-size=0", "-o max-document-size takes a whole number from 1 to"},
        {"conversion-silence-limit=10s", "-o conversion-silence-limit takes a whole number from 1 to 86400"},
        {"server-port=70000", "-o server-port takes a whole number from 1 to 65535, not '70000'"},
        {"log-level=loud", "-o log-level takes debug, info, warn or error, not 'loud'"},
        {"conversion-uids=5-6", "-o conversion-uids takes FIRST-LAST, from 65536 up"},
        {"server-port=8654", "another server is already running on " + d.file("run"), true},
    };
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(refusal.option);
        const std::string folder = refusal.beside_the_first ? d.path() : d.file(std::string("alone-") + refusal.option);
        fs::create_directories(folder);
        RunOptions options({"server", "-o", refusal.option, "-o", "log-file=" + folder + "/log"});
        options.env = {{"QUILLET_RUNTIME_DIR", folder + "/run"}, {"QUILLET_STATE_DIR", folder + "/state.d"}};
        const RunResult r = Process(QUILLET_APP, options).finish(std::chrono::seconds(30));
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(refusal.said), std::string::npos) << r.err;
    }
    first->signal(SIGTERM);
    first->finish(std::chrono::seconds(30));
}

// Standard error sent to a file, as a service manager may: the server
// keeps answering past 1 MiB of log, and stops at once on SIGTERM.
TEST(Log, StandardErrorPastOneMebibyte)
{
    TempDir d;
    const int port = 8650;
    std::unique_ptr<Process> server = own_server(d, port, {"log-file=-", "log-level=debug"});
    ASSERT_TRUE(server);
    RunResult requests = run("/usr/bin/python3",
                             {"-c", "import os, urllib.request as u\n"
                                    "for n in range(20000):\n"
                                    "  u.urlopen('http://127.0.0.1:" + std::to_string(port) + "/', timeout=30).read()\n"
                                    "  if n % 100 == 0 and os.path.getsize('" + d.file("stderr") + "') > 1200000: break\n"});
    EXPECT_EQ(requests.status, 0) << requests.err;
    EXPECT_GT(fs::file_size(d.file("stderr")), 1u << 20);
    EXPECT_TRUE(port_answers(port));
    const auto asked = std::chrono::steady_clock::now();
    server->signal(SIGTERM);
    EXPECT_EQ(server->finish(std::chrono::seconds(30)).status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << "stopped within seconds";
}

// What a client may spend, and the state on a full disk.  The server keeps
// its state on a small file system of its own (a tmpfs the test mounts) and
// has a private TMPDIR (mode 0700, as libpam-tmpdir makes one).
TEST(Bounds, FullDiskOversizedDocumentsAndConversionsAlone)
{
    TempDir d;
    const std::string small = d.file("small"), private_tmp = d.file("private-tmp");
    fs::create_directories(small);
    fs::create_directories(private_tmp);
    chmod(private_tmp.c_str(), 0700);
    ASSERT_EQ(run("/bin/mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", small}).status, 0);
    struct Unmount {
        std::string at;
        ~Unmount() { run("/bin/umount", {"-l", at}); }
    } unmount{small};
    const int port = 8652;
    const std::vector<std::string> options = {"state-file=" + small + "/state", "max-document-size=1000000",
                                              "max-completed-jobs=2", "log-file=" + d.file("log"), "log-level=info"};
    const std::map<std::string, std::string> env = {{"TMPDIR", private_tmp}};
    std::unique_ptr<Process> server = own_server(d, port, options, env);
    ASSERT_TRUE(server) << read_file(d.file("stderr")).size();
    auto log = [&] {
        const std::vector<uint8_t> bytes = read_file(d.file("log"));
        return std::string(bytes.begin(), bytes.end());
    };
    auto command = [&](const std::string &arguments) {
        return run("/bin/sh", {"-c", "QUILLET_RUNTIME_DIR=" + d.file("run") + " QUILLET_STATE_DIR=" + d.file("state.d") +
                                         " '" + QUILLET_APP + "' " + arguments});
    };
    ASSERT_EQ(command("add -d p -v file://" + d.file("out") + " -m quillet_mono").status, 0) << log();
    // A job of a format, sent with ipptool; its status line and what it
    // expects of the ended job.
    auto print = [&](const std::string &file, const std::string &format, const std::string &status,
                     const std::string &expect) {
        write_file(d.file("print.test"),
                   "{\nOPERATION Print-Job\nGROUP operation-attributes-tag\nATTR charset attributes-charset utf-8\n"
                   "ATTR naturalLanguage attributes-natural-language en\nATTR uri printer-uri $uri\n"
                   "ATTR name requesting-user-name root\nATTR mimeMediaType document-format " + format +
                       "\nFILE $filename\nSTATUS " + status + "\n}\n{\nOPERATION Get-Job-Attributes\n"
                       "SKIP-IF-NOT-DEFINED job-id\nGROUP operation-attributes-tag\nATTR charset attributes-charset "
                       "utf-8\nATTR naturalLanguage attributes-natural-language en\nATTR uri printer-uri $uri\n"
                       "ATTR integer job-id $job-id\nATTR name requesting-user-name root\nSTATUS successful-ok\n"
                       "DELAY 0.1\nEXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 1200\n" + expect + "}\n");
        RunResult r = run("/usr/bin/ipptool", {"-t", "-f", file, "ipp://127.0.0.1:" + std::to_string(port) +
                                                                    "/ipp/print/p", d.file("print.test")});
        return r.status == 0 ? std::string() : std::string(r.out.begin(), r.out.end()) + log();
    };
    auto state = [&] {
        const std::vector<uint8_t> bytes = read_file(small + "/state");
        return std::string(bytes.begin(), bytes.end());
    };

    // A PDF prints with the private TMPDIR.
    EXPECT_EQ(print(Samples + "/brochure.pdf", "application/pdf", "successful-ok", "EXPECT job-state WITH-VALUE 9\n"),
              "");
    // Documents over the bound are refused as they come; a conversion that
    // writes past its bound ends with the reason.
    write_file(d.file("large.pdf"), std::string(1'500'000, 'x'));
    EXPECT_EQ(print(d.file("large.pdf"), "application/pdf", "client-error-request-entity-too-large", ""), "");
    write_file(d.file("writer.ps"), "%!PS\n/f null (w) .tempfile exch pop def\n"
                                    "0 1 20000 { pop f 1000 string writestring } for showpage\n");
    EXPECT_EQ(print(d.file("writer.ps"), "application/postscript", "successful-ok",
                    "EXPECT job-state WITH-VALUE 8\nEXPECT job-state-message WITH-VALUE \"/a conversion may write/\"\n"),
              "");

    // A running conversion is out of reach of every other process: it runs
    // as a user of its own, and a process of nobody's can neither read,
    // list, plant nor replace anything of its folder.
    write_file(d.file("slow.ps"), "%!PS\n0 1 30000000 { pop } for showpage\n");
    write_file(d.file("slow.test"),
               "{\nOPERATION Print-Job\nGROUP operation-attributes-tag\nATTR charset attributes-charset utf-8\n"
               "ATTR naturalLanguage attributes-natural-language en\nATTR uri printer-uri $uri\n"
               "ATTR name requesting-user-name root\nATTR mimeMediaType document-format application/postscript\n"
               "FILE $filename\nSTATUS successful-ok\n}\n");
    ASSERT_EQ(run("/usr/bin/ipptool", {"-t", "-f", d.file("slow.ps"),
                                       "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/p", d.file("slow.test")})
                  .status,
              0);
    // The folder and user of the conversion that runs now, once one runs.
    auto running_conversion = [] {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            std::error_code gone;
            for (const auto &process : fs::directory_iterator("/proc", gone)) {
                const fs::path cwd = fs::read_symlink(process.path() / "cwd", gone);
                struct stat info{};
                if (!gone && cwd.filename().string().rfind("job.", 0) == 0 &&
                    cwd.parent_path().filename().string().rfind("quillet-conversions-", 0) == 0 &&
                    stat(process.path().c_str(), &info) == 0 && fs::exists(cwd / "document", gone))
                    return std::pair{cwd.string(), info.st_uid};
            }
        }
        return std::pair{std::string(), uid_t{0}};
    };
    const auto [folder, converter] = running_conversion();
    ASSERT_NE(converter, 0u) << "no conversion seen running: " << log();
    EXPECT_NE(converter, 65534u) << "the conversion runs as nobody";
    EXPECT_EQ(folder.rfind("/tmp/", 0), 0u) << folder << ": not where its user can reach it";
    RunResult probe = run("/usr/bin/setpriv",
                          {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                           "cat " + folder + "/document >/dev/null 2>&1 && echo read; ls " + folder +
                               " >/dev/null 2>&1 && echo listed; touch " + folder + "/planted 2>/dev/null && echo planted; "
                               "mv " + folder + "/document " + folder + "/moved 2>/dev/null && echo replaced; true"});
    EXPECT_EQ(std::string(probe.out.begin(), probe.out.end()), "") << folder;

    // The state's file system full: a save fails, the old state stays, and
    // once there is room it is saved again by itself; a crash while it is
    // full loses nothing that was saved.
    auto fill = [&] { run("/bin/sh", {"-c", "cat /dev/zero > " + small + "/filler 2>/dev/null"}); };
    auto print_named = [&](const std::string &name) {
        write_file(d.file("named.test"),
                   "{\nOPERATION Print-Job\nGROUP operation-attributes-tag\nATTR charset attributes-charset utf-8\n"
                   "ATTR naturalLanguage attributes-natural-language en\nATTR uri printer-uri $uri\n"
                   "ATTR name requesting-user-name root\nATTR name job-name " + name +
                       "\nATTR mimeMediaType document-format image/png\nFILE $filename\nSTATUS successful-ok\n}\n");
        return run("/usr/bin/ipptool", {"-t", "-f", Samples + "/photo.png",
                                        "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/p", d.file("named.test")})
            .status;
    };
    auto eventually = [](const std::function<bool()> &condition,
                         std::chrono::seconds within = std::chrono::seconds(60)) {
        for (auto until = std::chrono::steady_clock::now() + within;
             !condition() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return condition();
    };
    fill();
    ASSERT_EQ(print_named("while-full"), 0);
    EXPECT_TRUE(eventually([&] { return log().find("The state is not saved") != std::string::npos; })) << log();
    EXPECT_NE(state().find("name=\"p\""), std::string::npos) << "the old state stays: " << state();
    fs::remove(small + "/filler");
    EXPECT_TRUE(eventually([&] { return state().find("while-full") != std::string::npos; })) << log();
    fill();
    ASSERT_EQ(print_named("lost-with-the-crash"), 0);
    server->signal(SIGKILL);
    server->finish(std::chrono::seconds(30));
    server = own_server(d, port, options, env);
    ASSERT_TRUE(server) << log();
    const RunResult printers = command("printers");
    EXPECT_EQ(std::string(printers.out.begin(), printers.out.end()), "p\n") << log();
    const RunResult jobs = command("jobs -d p");
    EXPECT_NE(std::string(jobs.out.begin(), jobs.out.end()).find("while-full"), std::string::npos) << log();
    fs::remove(small + "/filler");

    // SIGTERM while a job prints and another waits: the server stops within
    // the printing job's grace, the waiting job does not start, and it
    // prints after the next start.
    write_file(d.file("endless.ps"), "%!PS\n{ } loop\n");
    ASSERT_EQ(run("/usr/bin/ipptool", {"-t", "-f", d.file("endless.ps"),
                                       "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/p", d.file("slow.test")})
                  .status,
              0);
    ASSERT_FALSE(running_conversion().first.empty()) << log();
    ASSERT_EQ(print_named("waits-for-the-restart"), 0);
    const auto asked = std::chrono::steady_clock::now();
    server->signal(SIGTERM);
    server->finish(std::chrono::seconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(8)) << log();
    EXPECT_EQ(output_of(d.file("out"), "waits-for-the-restart"), "") << "a job started after SIGTERM";
    server = own_server(d, port, options, env);
    ASSERT_TRUE(server) << log();
    EXPECT_TRUE(eventually([&] { return !output_of(d.file("out"), "waits-for-the-restart").empty(); })) << log();
    // Finished jobs are kept to the bound, cleared a minute after they end
    // (by a PAPPL with the patch that mends its clean-up).
    if (std::getenv("QUILLET_PAPPL_PATCHED")) {
        auto jobs_kept = [&] {
            const RunResult listed = command("jobs -d p");
            return std::count(listed.out.begin(), listed.out.end(), '\n');
        };
        EXPECT_TRUE(eventually([&] { return jobs_kept() <= 2; }, std::chrono::seconds(150))) << jobs_kept();
    }
    server->signal(SIGTERM);
    server->finish(std::chrono::seconds(30));
}

// Logins through PAM, with a user and groups the test makes: a member of
// the admin group by a supplementary group administers, another user does
// not; a logged-in user's job is theirs, whatever name the client gives.
TEST(Logins, ThroughPam)
{
    const std::string id = std::to_string(getpid() % 100000);
    const std::string admins = "qadm" + id, admin = "qadmin" + id, user = "quser" + id;
    const std::string password = "Login4Test" + id;
    auto sh = [](const std::string &command) { return run("/bin/sh", {"-c", command}).status; };
    ASSERT_EQ(sh("/usr/sbin/groupadd " + admins + " && /usr/sbin/useradd -M -N -G " + admins + " " + admin +
                 " && /usr/sbin/useradd -M -N " + user +
                 " && printf '%s:" + password + "\\n' " + admin + " " + user + " | /usr/sbin/chpasswd"),
              0);
    struct Cleanup {
        std::string users, group;
        ~Cleanup() { run("/bin/sh", {"-c", "for u in " + users + "; do /usr/sbin/userdel $u; done; /usr/sbin/groupdel " + group}); }
    } cleanup{admin + " " + user, admins};

    TempDir d;
    const int port = 8651;
    std::unique_ptr<Process> server = own_server(d, port, {"auth-service=login", "admin-group=" + admins});
    ASSERT_TRUE(server) << read_file(d.file("stderr")).size();
    const std::string head = "{\nGROUP operation-attributes-tag\nATTR charset attributes-charset utf-8\n"
                             "ATTR naturalLanguage attributes-natural-language en\n";
    auto ipp = [&](const std::string &who, const std::string &path, const std::string &body) {
        write_file(d.file("t.test"), body);
        RunResult r = run("/usr/bin/ipptool", {"-T", "30", "-t", "-f", Samples + "/photo.png",
                                               "ipp://" + who + ":" + password + "@127.0.0.1:" + std::to_string(port) +
                                                   path, d.file("t.test")});
        return std::pair{r.status, std::string(r.out.begin(), r.out.end())};
    };
    ASSERT_EQ(ipp(admin, "/ipp/system",
                  head + "OPERATION Create-Printer\nATTR uri system-uri $uri\nATTR keyword printer-service-type print\n"
                         "ATTR uri smi55357-device-uri file://" + d.file("out") +
                      "\nATTR keyword smi55357-driver quillet_mono\nGROUP printer-attributes-tag\n"
                      "ATTR name printer-name p\nSTATUS successful-ok\n}\n").first,
              0) << "the admin group's member by a supplementary group administers";
    const std::string pause = head + "OPERATION Pause-Printer\nATTR uri printer-uri $uri\nSTATUS successful-ok\n}\n";
    EXPECT_NE(ipp(user, "/ipp/print/p", pause).first, 0) << "another user does not";
    EXPECT_EQ(ipp(admin, "/ipp/print/p", pause).first, 0);
    EXPECT_EQ(ipp(admin, "/ipp/print/p", head + "OPERATION Resume-Printer\nATTR uri printer-uri $uri\n}\n").first, 0);
    auto [printed, said] = ipp(user, "/ipp/print/p",
                               head + "OPERATION Print-Job\nATTR uri printer-uri $uri\nATTR name requesting-user-name "
                                      "mallory\nATTR name job-name mine\nATTR mimeMediaType document-format image/png\n"
                                      "FILE $filename\nSTATUS successful-ok\n}\n" + head +
                                   "OPERATION Get-Job-Attributes\nATTR uri printer-uri $uri\nATTR integer job-id $job-id\n"
                                   "STATUS successful-ok\nDELAY 0.1\nEXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH "
                                   "REPEAT-LIMIT 600\nEXPECT job-state WITH-VALUE 9\nEXPECT job-name WITH-VALUE mine\n"
                                   "EXPECT job-originating-user-name WITH-VALUE " + user + "\n}\n");
    EXPECT_EQ(printed, 0) << said;
    server->signal(SIGTERM);
    server->finish(std::chrono::seconds(30));
}

// CUPS prints to the application driverlessly: a private cupsd with a queue
// made by lpadmin -m everywhere, and a PDF sent with lp.
TEST_F(App, CupsPrintsDriverlessToIt)
{
    PrivateCupsd cupsd(port_ + 1);
    ASSERT_TRUE(cupsd.running()) << cupsd.error_log();
    const std::string host = cupsd.host();

    // (A backend that fails under load is tried again, as on a print
    // server, rather than stopping the queue for good.)
    RunResult added = run("/usr/sbin/lpadmin", {"-h", host, "-p", "driverless", "-E", "-v", printer_uri(), "-m",
                                                "everywhere", "-o", "printer-error-policy=retry-current-job"});
    ASSERT_EQ(added.status, 0) << added.err;
    // lpadmin returns while CUPS still makes the queue's PPD: a job sent
    // before the queue knows its formats is aborted ("Unable to convert").
    write_file(dir_->file("cups-ready.test"),
               "{\nOPERATION Get-Printer-Attributes\nGROUP operation-attributes-tag\n"
               "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
               "ATTR uri printer-uri $uri\nATTR keyword requested-attributes document-format-supported\n"
               "STATUS successful-ok\nDELAY 0.2\n"
               "EXPECT document-format-supported WITH-VALUE application/pdf REPEAT-NO-MATCH REPEAT-LIMIT 300\n}\n");
    RunResult ready = run("/usr/bin/ipptool", {"-t", "ipp://" + host + "/printers/driverless", dir_->file("cups-ready.test")});
    ASSERT_EQ(ready.status, 0) << std::string(ready.out.begin(), ready.out.end()) << cupsd.error_log();
    RunResult sent = run("/usr/bin/lp", {"-h", host, "-d", "driverless", "-t", "driverless-a5", "-o", "media=A5",
                                         "-o", "sides=two-sided-long-edge", Samples + "/brochure.pdf"});
    ASSERT_EQ(sent.status, 0) << sent.err;

    // CUPS's queue empties, then the application's job ends.
    auto out = [&] { return output_of(dir_->file("out"), "driverless-a5"); };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    std::vector<PageDoc> docs;
    while (std::chrono::steady_clock::now() < end) {
        RunResult queue = run("/usr/bin/lpstat", {"-h", host, "-o"});
        if (queue.status == 0 && queue.out.empty() && !out().empty()) {
            try {
                docs = read_pages(read_file(out()));
                if (docs.size() == 3)
                    break;
            } catch (const StreamError &) {
                // still being written
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(docs.size(), 3u) << "every page of the PDF\n" << cupsd.error_log() << log();
    for (const PageDoc &d : docs) {
        EXPECT_EQ(d.paper.code, 11u);  // A5
        EXPECT_EQ(d.copies.duplex, 0u);
        EXPECT_EQ(d.duplex.duplex, 1u);
        EXPECT_NE(std::count(d.image.bits.begin(), d.image.bits.end(), 0), long(d.image.bits.size()));
    }

    // Short-edge binding: CUPS turns the back sides, as the printer asks.
    auto job = [&](const std::string &title, const char *sides, std::vector<std::string> options = {}) {
        // A5: the whole sheet is printed, so the back sides compare turned.
        std::vector<std::string> args = {"-h", host, "-d", "driverless", "-t", title, "-o", "media=A5", "-o",
                                         std::string("sides=") + sides, Samples + "/shapes.ps"};
        args.insert(args.end() - 1, options.begin(), options.end());
        RunResult r = run("/usr/bin/lp", args);
        EXPECT_EQ(r.status, 0) << r.err;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (std::chrono::steady_clock::now() < until) {
            RunResult queue = run("/usr/bin/lpstat", {"-h", host, "-o"});
            const std::string file = output_of(dir_->file("out"), title);
            if (queue.status == 0 && queue.out.empty() && !file.empty()) {
                try {
                    std::vector<PageDoc> pages = read_pages(read_file(file));
                    if (pages.size() == 2)
                        return pages;
                } catch (const StreamError &) {
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return std::vector<PageDoc>{};
    };
    std::vector<PageDoc> longEdge = job("long-edge", "two-sided-long-edge");
    std::vector<PageDoc> shortEdge = job("short-edge", "two-sided-short-edge");
    ASSERT_EQ(longEdge.size(), 2u);
    ASSERT_EQ(shortEdge.size(), 2u);
    const Bitmap &back = shortEdge[1].image, &longBack = longEdge[1].image;
    ASSERT_EQ(back.w, longBack.w);
    ASSERT_EQ(back.h, longBack.h);
    unsigned width = unsigned(uint64_t{shortEdge[1].paper.width_1200} * shortEdge[1].geometry.resolution_x / 1200);
    EXPECT_LT(page_distance(back, longBack, width, true), page_distance(back, longBack, width, false) / 10);

    // The printer's options as CUPS's users give them.  CUPS's IPP backend
    // passes neither print-darkness nor quillet-mirror, and takes the media
    // type from the queue's MediaType alone: those are the printer's
    // defaults, set on its web page.
    struct Option {
        const char *name;
        std::vector<std::string> lp;
        std::function<bool(const PageDoc &)> holds;
    };
    const Option options[] = {
        {"MediaType", {"-o", "MediaType=Labels"}, [](const PageDoc &d) { return d.media.media == 8; }},
        {"draft", {"-o", "print-quality=3"}, [](const PageDoc &d) { return d.geometry.resolution_x == 300; }},
    };
    for (const Option &o : options) {
        std::vector<PageDoc> pages = job(std::string("option-") + o.name, "two-sided-long-edge", o.lp);
        ASSERT_EQ(pages.size(), 2u) << o.name;
        EXPECT_TRUE(o.holds(pages[0])) << o.name << ": density " << int(pages[0].media.density) << ", media "
                                       << int(pages[0].media.media) << ", " << pages[0].geometry.resolution_x << " dpi";
    }
}

// The files CUPS's IPP test suites print, made here: PWG raster of the
// types and resolutions the printer takes, JPEG and PDF samples; the
// suites' other rasters are files that exist, for tests they skip.
void make_suite_files(const std::string &dir)
{
    const char *resolutions[] = {"150", "180", "300", "360", "600", "720"};
    const char *types[] = {"black-1", "cmyk-8", "sgray-8", "srgb-16", "srgb-8"};
    const std::pair<const char *, const char *> pages[] = {{"color.jpg-4x6", "na_index-4x6_4x6in"},
                                                           {"gray.jpg-4x6", "na_index-4x6_4x6in"},
                                                           {"document-a4", "iso_a4_210x297mm"},
                                                           {"onepage-a4", "iso_a4_210x297mm"},
                                                           {"document-letter", "na_letter_8.5x11in"},
                                                           {"onepage-letter", "na_letter_8.5x11in"}};
    for (const char *res : resolutions)
        for (const char *type : types) {
            std::string folder = dir + "/pwg-raster-samples-" + res + "dpi/" + type;
            fs::create_directories(folder);
            for (auto [name, media] : pages) {
                std::string file = folder + "/" + name + "-" + type + "-" + res + "dpi.pwg";
                unsigned dpi = unsigned(std::atoi(res));
                if (std::string(type) == "sgray-8" && (dpi == 300 || dpi == 600)) {
                    GreyPage page = grey_page(media, dpi, dpi);
                    write_pwg(file, page);
                } else {
                    write_file(file, std::string());
                }
            }
        }
    for (const char *name : {"document-a4.pdf", "document-letter.pdf"})
        fs::copy_file(Samples + "/brochure.pdf", dir + "/" + name);
    for (const char *name : {"document-a4.ps", "document-letter.ps"})
        fs::copy_file(Samples + "/letter.ps", dir + "/" + name);
    for (auto [device, name] : {std::pair{"jpeg", "color.jpg"}, std::pair{"jpeggray", "gray.jpg"}}) {
        std::string cmd = std::string("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=") + device +
                          " -r40 -dLastPage=1 -sOutputFile=" + dir + "/" + name + " " + Samples + "/shapes.ps";
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("ghostscript failed: " + cmd);
    }
}

// The tests of a CUPS IPP suite that fail, by name.
std::vector<std::string> failing_tests(const std::string &out)
{
    std::vector<std::string> failed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.rfind("[FAIL]");
        if (at == std::string::npos)
            continue;
        size_t start = line.find_first_not_of(' ');
        size_t end = line.find_last_not_of(' ', at - 1);
        failed.push_back(line.substr(start, end - start + 1));
    }
    return failed;
}

// CUPS's IPP conformance suites: all pass but for what PAPPL 1.3.1 lacks.
TEST_F(App, IppConformanceSuites)
{
    std::string files = dir_->file("suite");
    make_suite_files(files);
    // PAPPL 1.3.1 answers a held Print-Job without job-state-reasons, and
    // has no preferred-attributes-supported, overrides-supported,
    // print-rendering-intent or printer-supply for a driver that cannot
    // read its supplies or identify itself.
    // With TLS on, it lists one printer-uri-supported (ipp) for a client on
    // loopback but two uri-security-supported values.
    const std::string loopback = "RFC 8011 section 4.2.5: Get-Printer-Attributes Operation (default)";
    const std::pair<const char *, std::vector<std::string>> suites[] = {
        {"ipp-1.1.test", {loopback, "Print-Job with job-hold-until"}},
        {"ipp-2.0.test", {loopback, "Print-Job with job-hold-until"}},
        {"ipp-everywhere.test",
         {loopback, "Print-Job with job-hold-until", "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes"}},
    };
    for (const auto &[suite, allowed] : suites) {
        SCOPED_TRACE(suite);
        fs::copy_file("/usr/share/cups/ipptool/" + std::string(suite), files + "/" + suite,
                      fs::copy_options::overwrite_existing);
        Process p("/bin/sh", RunOptions({"-c", "cd '" + files + "' && exec /usr/bin/ipptool -t -I -f '" + Samples +
                                                   "/photo.png' '" + printer_uri() + "' " + suite}));
        RunResult r = p.finish(std::chrono::seconds(300));
        std::string out(r.out.begin(), r.out.end());
        EXPECT_GT(std::count(out.begin(), out.end(), '\n'), 10) << out << r.err;
        EXPECT_NE(out.find("[PASS]"), std::string::npos) << out << r.err;
        EXPECT_EQ(failing_tests(out), allowed) << out << log();
    }
}

}  // namespace

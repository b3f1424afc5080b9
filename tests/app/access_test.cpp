// Who may do what: a stranger on another network, logins through PAM, and
// the privacy of other users' jobs.
#include "app_harness.h"

using namespace quillet::app_test;

namespace {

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
                 " sh -c 'ip addr add 10.231.0.2/24 dev qv1 && ip addr add 10.231.0.3/24 dev qv1 && ip link set qv1 up && ip link set lo up'"
                 " && ip addr add fd31::1/64 dev qv0 nodad && for n in $(seq 2 42); do ip netns exec " + client +
                 " ip addr add fd31::$n/64 dev qv1 nodad || exit 1; done"),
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
    // A weak password is refused with the reason, and the one set stays.
    Process weak(QUILLET_APP, set);
    weak.write({'s', 'h', 'o', 'r', 't', '\n'});
    weak.close_input();
    const RunResult refused_password = weak.finish(std::chrono::seconds(60));
    EXPECT_NE(refused_password.status, 0);
    EXPECT_NE(refused_password.err.find("at least eight characters"), std::string::npos) << refused_password.err;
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
    // The default listener takes IPv6 as well as IPv4.
    EXPECT_EQ(ipp("local", "ipp://[::1]:" + std::to_string(port) + "/ipp/print/p",
                  head + "OPERATION Get-Printer-Attributes\nATTR uri printer-uri $uri\nSTATUS successful-ok\n}\n")
                  .first,
              0);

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
    // Its owner is shown to the administrator, and on the same kept-alive
    // connection, to a request without the password, no longer.
    RunResult views = run("/usr/bin/python3", {"-c", R"PY(
import base64, http.client, struct, sys
def attr(tag, name, value): return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value
body = (struct.pack(">BBHI", 2, 0, 0x09, 1) + b"\x01" + attr(0x47, b"attributes-charset", b"utf-8") +
        attr(0x48, b"attributes-natural-language", b"en") +
        attr(0x45, b"printer-uri", b"ipp://127.0.0.1:" + sys.argv[1].encode() + b"/ipp/print/p") +
        attr(0x21, b"job-id", struct.pack(">i", int(sys.argv[2]))) + attr(0x42, b"requesting-user-name", b"bob") +
        attr(0x44, b"requested-attributes", b"job-originating-user-name") + b"\x03")
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=60)
for password in (sys.argv[3], None):
    headers = {"Content-Type": "application/ipp"}
    if password: headers["Authorization"] = "Basic " + base64.b64encode(b"admin:" + password.encode()).decode()
    c.request("POST", "/ipp/print/p", body, headers)
    print("owner shown" if b"alice" in c.getresponse().read() else "owner hidden")
)PY", std::to_string(port), held_job, Password});
    EXPECT_EQ(std::string(views.out.begin(), views.out.end()), "owner shown\nowner hidden\n") << views.err;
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
    // Guessing the password is slowed per client, an IPv6 one by its /64:
    // after 20 wrong ones from 20 of its addresses the right one, from
    // another, still works, but waits its turn.
    const std::string pause = head + "OPERATION Pause-Printer\nATTR uri printer-uri $uri\n"
                                     "ATTR name requesting-user-name root\nSTATUS successful-ok\n}\n";
    const std::string remote_admin = "ipp://admin:" + std::string(Password) + "@10.231.0.1:" + std::to_string(port);
    RunResult guesses = run("/usr/bin/ip", {"netns", "exec", client, "/usr/bin/python3", "-c", R"PY(
import base64, http.client, ssl, sys, time
def config(source, password):
    c = http.client.HTTPSConnection("fd31::1", int(sys.argv[1]), source_address=(source, 0),
                                    context=ssl._create_unverified_context(), timeout=60)
    c.request("GET", "/config", headers={"Authorization": "Basic " + base64.b64encode(b"admin:" + password).decode()})
    return c.getresponse().status
for n in range(20):
    if config("fd31::%d" % (n + 3), b"wrong%d" % n) == 200: print("opened")
asked = time.monotonic()
print("right", config("fd31::2", sys.argv[2].encode()), "after", time.monotonic() - asked)
)PY", std::to_string(port), Password});
    const std::string guessed(guesses.out.begin(), guesses.out.end());
    EXPECT_EQ(guessed.find("opened"), std::string::npos) << guessed;
    ASSERT_EQ(guessed.rfind("right 200 after ", 0), 0u) << guessed << guesses.err;
    EXPECT_GE(std::stod(guessed.substr(16)), 0.4) << "the right one came at once";
    // The TLS key those connections used was made in the server's own
    // folder, for the server alone.
    size_t keys = 0;
    for (const auto &file : fs::directory_iterator(d.file("state.d/ssl")))
        if (file.path().extension() == ".key") {
            keys++;
            EXPECT_EQ(fs::status(file.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
                << file.path();
        }
    EXPECT_EQ(keys, 1u);
    EXPECT_EQ(ipp("remote", remote_admin + "/ipp/print/p", pause).first, 0);
    EXPECT_EQ(ipp("remote", remote_admin + "/ipp/print/p",
                  head + "OPERATION Resume-Printer\nATTR uri printer-uri $uri\nSTATUS successful-ok\n}\n").first,
              0);

    // A flood from one client, from 40 addresses of its IPv6 /64: its
    // connections past the bound are closed (within a second; one it held
    // before stays), and while it holds the rest a request from another
    // address, with a requested-attributes of 5,000 names, is answered at
    // once.  A request whose collections nest
    // 10,000 deep is refused and the server goes on; one that waits after
    // "Expect: 100-continue" is closed as idle.
    RunResult flood = run("/usr/bin/ip", {"netns", "exec", client, "/usr/bin/python3", "-c", R"PY(
import socket, struct, sys, time
idle = socket.create_connection(("10.231.0.1", int(sys.argv[1])), source_address=("10.231.0.3", 0))
def connect(n): return socket.create_connection(("fd31::1", int(sys.argv[1])), source_address=("fd31::%d" % n, 0))
idle.sendall(b"POST /ipp/print/p HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n"
             b"Content-Length: 1000\r\nExpect: 100-continue\r\n\r\n")
idle_since = time.monotonic()
held = [connect(2)]
time.sleep(2)
held += [connect(n) for n in range(3, 42)]
for s in held: s.settimeout(0.2)
closed = set()
for _ in range(50):
    for n, s in enumerate(held):
        try:
            if s.recv(1) == b"": closed.add(n)
        except socket.timeout: pass
    if len(closed) >= 8: break
print("closed", len(closed), "first", "closed" if 0 in closed else "kept", flush=True)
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
deep = (body[:-1] + b"\x02" + attr(0x34, b"media-col", b"") + (attr(0x4a, b"", b"media-col") + attr(0x34, b"", b"")) * 9999 +
        attr(0x37, b"", b"") * 10000 + b"\x03")
elsewhere.request("POST", "/ipp/print/p", deep, {"Content-Type": "application/ipp"})
print("deep", elsewhere.getresponse().status, flush=True)
idle.settimeout(60)
while idle.recv(1000): pass
print("idle closed after", round(time.monotonic() - idle_since))
)PY", std::to_string(port)});
    const std::string flooded(flood.out.begin(), flood.out.end());
    EXPECT_NE(flooded.find("closed 8 first kept\n"), std::string::npos) << flooded << flood.err;
    ASSERT_NE(flooded.find("status 0 seconds "), std::string::npos) << flooded << flood.err;
    EXPECT_LT(std::stod(flooded.substr(flooded.find("seconds ") + 8)), 5.0) << flooded;
    EXPECT_NE(flooded.find("deep 400\n"), std::string::npos) << flooded;
    ASSERT_NE(flooded.find("idle closed after "), std::string::npos) << flooded << flood.err;
    EXPECT_LT(std::stoi(flooded.substr(flooded.find("idle closed after ") + 18)), 20) << flooded;

    // The log page is off, the web forms need the password too (taken over
    // TLS only), and no page shows a stranger a form (with the token of its
    // address).
    RunResult web = run("/bin/sh", {"-c", "ip netns exec " + client + " /usr/bin/python3 -c \"import urllib.request as u\n"
                                              "for p in ('/logs', '/p/printing', '/config', '/addprinter', '/p'):\n"
                                              "  try: u.urlopen('http://10.231.0.1:" + std::to_string(port) +
                                              "' + p, b'print-darkness=100'); print('opened', p)\n"
                                              "  except Exception as e: print(p, e)\n"
                                              "import base64\n"
                                              "try: u.urlopen(u.Request('http://10.231.0.1:" + std::to_string(port) +
                                              "/config', headers={'Authorization': 'Basic ' + base64.b64encode(b'admin:" +
                                              Password + "').decode()})); print('opened: the password over plain HTTP')\n"
                                              "except Exception as e: print(e)\n"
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
    // exist, are refused; a folder outside with the reason in the log.
    for (const std::string &device : {std::string("ipp://10.231.0.2/ipp/print"), "file://" + d.file("out/none")}) {
        auto [status, said] = ipp("local", local + "/ipp/system",
                                  create("elsewhere", device).substr(0, create("elsewhere", device).size() - 2) +
                                      "STATUS client-error-attributes-or-values-not-supported\n}\n");
        EXPECT_EQ(status, 0) << device << "\n" << said;
    }
    const std::vector<uint8_t> logged = read_file(d.file("log"));
    EXPECT_NE(std::string(logged.begin(), logged.end()).find("Refusing printer on 'file:///etc': file:// must name a folder inside"),
              std::string::npos);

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
    // The admin group's members reach the local socket: its folder is the
    // group's to enter, and no one else's.
    struct stat socket_folder{};
    ASSERT_EQ(stat(d.file("run").c_str(), &socket_folder), 0);
    EXPECT_EQ(socket_folder.st_gid, getgrnam(admins.c_str())->gr_gid);
    EXPECT_EQ(socket_folder.st_mode & 0777, 0750u);
    server->signal(SIGTERM);
    server->finish(std::chrono::seconds(30));
}

}  // namespace

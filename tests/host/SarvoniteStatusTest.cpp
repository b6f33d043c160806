// The real program's status server and its word to systemd: a copy of the binary in a service
// folder, real archives (embedded and on a Firebird server of the tests' own), a scripted
// publisher tool, and clients that read the page, the JSON, the metrics and the health check as a
// browser, a script, Prometheus and a monitor would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "Detached.h"
#include "InstallProgram.h"
#include "Ports.h"
#include "platform/Finally.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/HttpClient.h"
#include "support/Pty.h"
#include "support/ServiceFolder.h"
#include "support/Stdout.h"

namespace sarvonite {
namespace {

using ::testing::HasSubstr;
using test::Detached;
using test::PtyProcess;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// The TCP ports that the process APid listens on, from its descriptors and the system's tables.
std::set<uint16_t> ListeningPorts(pid_t APid) {
    // Socket descriptors are links of the form "socket:[4711]". Dropping the 8 characters of the
    // prefix and the closing bracket leaves the inode, here "4711", which is the key to the
    // system's tables below.
    std::set<std::string> sockets;
    const std::string fds = "/proc/" + std::to_string(APid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        // A descriptor may be closed between the listing and this reading. With an error code such
        // an entry is passed over, where the throwing overload would fail the test.
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
    }
    std::set<uint16_t> ports;
    // The tables list the sockets of other processes too, so the inodes gathered above pick out
    // this one's. IPv6 listeners are in the second table.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Fields are split at blanks. The queue and timer columns are pairs joined by a colon,
            // so each reads as one word, and the inode comes tenth.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // State 0A: listening.
            if (state == "0A" && sockets.contains(inode)) {
                // The local address is hexadecimal, with the port after the colon: "0100007F:1F90"
                // gives 0x1F90, that is 8080.
                ports.insert(static_cast<uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
            }
        }
    }
    return ports;
}

// A datagram socket that stands for systemd's: the program's notifications, one message each.
class NotifySocket {
public:
    // The path must be bound before the program starts, since its datagrams need a socket to
    // arrive at. The address is zeroed and the copy stops one byte short of the array, so the path
    // stays zero-terminated.
    explicit NotifySocket(const std::string& APath) : FPath(APath) {
        FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        APath.copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    }
    ~NotifySocket() { close(FFd); }
    // The messages that came within ASeconds of the first one wanted, up to and with it.
    std::vector<std::string> Until(const std::function<bool(const std::string&)>& AWanted, double ASeconds = 30) {
        // A datagram read is gone from the socket, so each call goes on from where the one before
        // stopped. At the deadline it returns what came, perhaps nothing, so a caller must check
        // that the last message is the one wanted.
        const auto deadline = Clock::now() + std::chrono::duration<double>(ASeconds);
        std::vector<std::string> got;
        while (Clock::now() < deadline) {
            // A receive gives up after 0.1 s, so the loop looks at the deadline again even when
            // nothing comes.
            timeval wait{0, 100000};
            setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char buffer[4096];
            const ssize_t size = recv(FFd, buffer, sizeof buffer, 0);
            if (size <= 0) continue;
            // One receive takes one whole datagram, so messages never run together and need no
            // splitting.
            got.emplace_back(buffer, static_cast<size_t>(size));
            if (AWanted(got.back())) return got;
        }
        return got;
    }

private:
    std::string FPath;
    int FFd = -1;
};

// What a browser makes of a page: headless Chromium's DOM after loading AUrl.
std::string BrowserDom(const std::string& AUrl, const test::TempDir& AProfile) {
    // The time limit ends a browser that hangs, and the profile goes in the test's own folder,
    // away from any other. The exit status is dropped: the callers judge the DOM alone.
    return test::CommandOutput("timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir=" +
                               test::ShellQuote(AProfile / "chromium") + " --dump-dom " + test::ShellQuote(AUrl) +
                               " 2>/dev/null")
        .first;
}

// What promtool says of a scrape, and its status (0 when it finds nothing to say).
std::pair<std::string, int> PromtoolCheck(const std::string& AScrape, const test::TempDir& ADir) {
    // The scrape goes through a file, so its quotes and braces never pass through the shell.
    test::WriteFile(ADir / "scrape", AScrape);
    return test::CommandOutput("promtool check metrics < " + test::ShellQuote(ADir / "scrape"));
}

// The first line of what a server answers to ARequest, sent whole on a connection of its own;
// empty when it closed the connection without one.
std::string RawStatusLine(uint16_t APort, const std::string& ARequest) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(APort);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("connect failed");
    }
    // Each send and each receive gives up after 10 s, so a server that neither reads nor answers
    // cannot hang the test.
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    // The server may answer and close before it has read it all.
    for (size_t sent = 0; sent < ARequest.size();) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the whole test program. With it the send fails, the loop stops, and an answer
        // already sent can still be read.
        const ssize_t written = send(fd, ARequest.data() + sent, ARequest.size() - sent, MSG_NOSIGNAL);
        if (written <= 0) break;
        sent += static_cast<size_t>(written);
    }
    std::string answer;
    char buffer[1024];
    // Reads until the first line is complete, or until the connection closes, fails or times out.
    // The rest of the answer is not needed.
    for (ssize_t got; answer.find("\r\n") == std::string::npos && (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    // With no line end in the answer, find gives npos and whatever came is returned, which may be
    // the empty string.
    return answer.substr(0, answer.find("\r\n"));
}

// Runs the installed program with its status server and asks it questions over HTTP. ServeStatus
// must come before the program starts, because it writes the port into the settings and keeps it
// for Get and Served. A test ends the program with Stop, which also checks its exit status.
class StatusServer : public ::testing::Test, public test::ServiceFolder {
protected:
    void SetUp() override { test::InstallProgram(dir); }

    // The settings, with these lines added to section CONFIG.
    void Settings(const std::string& ALines) {
        // The lines go at the end of the file, so they belong to CONFIG as long as that is its
        // last section.
        const std::string ini = dir / "ParametriTolvane.ini";
        test::WriteFile(ini, test::ReadFile(ini) + ALines);
    }
    uint16_t ServeStatus() {
        // Kept in the fixture for the requests. Every call appends another port line, so a test
        // that calls it repeatedly writes the settings afresh before each call.
        port = test::FreePort();
        Settings("Porta Stato=" + std::to_string(port) + "\r\n");
        return port;
    }
    std::unique_ptr<Detached> RunDetached(const std::vector<std::string>& AEnvironment = {}) {
        return std::make_unique<Detached>(dir / "sarvonite", dir.Path(), Detached::Input::Null, dir / "out", AEnvironment);
    }
    test::THttpAnswer Get(const std::string& APath) { return test::HttpGet(port, APath); }
    // The answer, once the server answers.
    test::THttpAnswer Served(const std::string& APath) {
        // A failed connection is tried again, but any HTTP status counts as an answer, 503
        // included. When the wait runs out the test is marked failed and an empty answer is
        // returned.
        test::THttpAnswer answer;
        EXPECT_TRUE(test::WaitUntil([&] {
            try {
                answer = Get(APath);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        }));
        return answer;
    }
    // Every call takes a new snapshot, so values that must agree with each other should come from
    // one parsed answer.
    Json Status() { return Json::parse(Served("/status.json").Body); }
    // SIGTERM, then the end with status 0.
    static void Stop(Detached& AService) {
        // A fatal assertion in here leaves this helper and not the test that called it, whose next
        // lines still run.
        kill(AService.Pid(), SIGTERM);
        ASSERT_TRUE(AService.Ended(30)) << AService.Output();
        ASSERT_TRUE(WIFEXITED(AService.Status())) << AService.Status();
        EXPECT_EQ(WEXITSTATUS(AService.Status()), 0) << AService.Output();
    }

    // The result refers into AArchives, which must outlive it. A missing archive throws, so no
    // check can pass on an empty value.
    static const Json& Named(const Json& AArchives, const std::string& AName) {
        for (const Json& archive : AArchives) {
            if (archive["name"] == AName) return archive;
        }
        throw std::runtime_error("no archive " + AName);
    }
    void Insert(const std::string& AArchive, int32_t AId) {
        // DATAORATRANSF is left unset. Setting it is how the tool records a row as published.
        test::ExecSql(AArchive, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (" + std::to_string(AId) + ", 'ALBUM')"});
    }

    uint16_t port = 0;
    // The Firebird client takes its password from this variable. As a member it stays set for the
    // whole test, for the queries made here and for the programs started from here, which inherit
    // it.
    test::ScopedEnv password{"ISC_PASSWORD", test::FirebirdServer::Password};
};

// One archive published, one whose rows the tool leaves pending, one on a server that went
// away, and one whose run is under way: each answer says so, as its reader needs it.
TEST_F(StatusServer, ThePageTheJsonTheMetricsAndTheHealthShowTheRealService) {
    test::FirebirdServer served({{"archivio", Archive("served")}});
    const std::string a = Archive("a", {1});
    const std::string b = Archive("b", {2});
    const std::string c = Through("c", served.Host());
    const std::string d = Archive("d");
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "ATTIVO", b}, {3, "C3", "ATTIVO", c}, {4, "D<4>", "ATTIVO", d}});
    ServeStatus();
    // The tool's arguments are user, company, PUBBLICAFOTO and row. User 1's row is marked with
    // its transfer time, user 2's run fails, and user 4's run creates "started" and then holds
    // until "release" exists. User 3 matches no case and ends with 0.
    Tool("case \"$1\" in\n"
         "1) printf 'UPDATE SARVONITELOG SET DATAORATRANSF = CURRENT_TIMESTAMP WHERE ID = %s;\\nCOMMIT;\\n' \"$4\" | "
         "isql-fb -q -user SYSDBA " + test::ShellQuote(a) + " > /dev/null ;;\n"
         "2) exit 1 ;;\n"
         "4) touch " + test::ShellQuote(dir / "started") + "; while [ ! -e " + test::ShellQuote(dir / "release") +
         " ]; do sleep 0.05; done ;;\n"
         "esac\nexit 0\n");
    auto service = RunDetached();
    // Creates the file that user 4's run waits for. It runs as the final step, so a failed
    // assertion does not leave the tool looping.
    auto release = [&] { test::WriteFile(dir / "release", ""); };
    TryFinally(
        [&] {
            // These outcomes must exist before row 4 is inserted, because its run then stays under
            // way until the release.
            ASSERT_TRUE(test::WaitUntil([&] { return test::Marked(a, 1) && RunsOf("2|B2|PUBBLICAFOTO|2") >= 1; }))
                << service->Output();
            served.Stop();
            // The answers name this archive by its database on the server, not by c, which is what
            // the users' table holds.
            const std::string serverArchive = served.Host() + ":archivio";
            ASSERT_TRUE(test::WaitUntil([&] { return Named(Status()["archives"], serverArchive)["state"] == "closed"; }))
                << Served("/status.json").Body;
            // Inserted last, so that the held run is the one under way while all the answers below
            // are read.
            Insert(d, 4);
            ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(dir / "started"); })) << service->Output();

            const auto answer = Served("/status.json");
            EXPECT_EQ(answer.Status, 200);
            EXPECT_THAT(answer.Headers.at("content-type"), HasSubstr("application/json"));
            const Json status = Json::parse(answer.Body);
            EXPECT_EQ(status["state"], "publishing");
            EXPECT_EQ(status["version"], SARVONITE_VERSION);
            EXPECT_EQ(status["health"]["ok"], true);
            EXPECT_EQ(status["roster"]["reached"], true);
            // The reading at the start. A second one during the test would break this check.
            EXPECT_EQ(status["roster"]["readings"], 1);
            const Json& archives = status["archives"];
            ASSERT_EQ(archives.size(), 4u) << answer.Body;
            const Json& published = Named(archives, a);
            EXPECT_EQ(published["state"], "polling");
            // Compares the whole list, so a further user or a further field of this one would fail
            // it too.
            EXPECT_EQ(published["users"], Json::parse(R"([{"code": 1, "company": "A1"}])"));
            EXPECT_EQ(published["pending_rows"], 0);
            EXPECT_EQ(published["runs_done"], 1);
            EXPECT_EQ(published["last_run"]["outcome"], "success");
            EXPECT_EQ(published["last_run"]["exit_code"], 0);
            const Json& left = Named(archives, b);
            EXPECT_EQ(left["pending_rows"], 1);
            // At least one and not an exact count: the row comes back after each pause, so the
            // number of failed runs depends on how long the test has taken.
            EXPECT_GE(left["runs_failed"], 1);
            EXPECT_EQ(left["last_run"]["row"], 2);
            EXPECT_EQ(left["last_run"]["exit_code"], 1);
            // The row left pending is also listed as waiting for its next attempt.
            ASSERT_EQ(left["waiting"].size(), 1u) << answer.Body;
            EXPECT_EQ(left["waiting"][0]["row"], 2);
            const Json& gone = Named(archives, serverArchive);
            EXPECT_EQ(gone["state"], "closed");
            EXPECT_FALSE(gone["reason"].is_null());
            EXPECT_EQ(gone["server"], served.Host());
            const Json& running = Named(archives, d);
            // A run under way does not take its row off the count: the row stays pending until it
            // is marked.
            EXPECT_EQ(running["pending_rows"], 1);
            EXPECT_GE(running["oldest_pending_age_seconds"], 0);
            EXPECT_EQ(status["run_under_way"]["user"], 4);
            EXPECT_EQ(status["run_under_way"]["row"], 4);
            EXPECT_EQ(status["run_under_way"]["archive"], d);
            EXPECT_GE(status["runs"]["success"], 1);
            EXPECT_GE(status["runs"]["failure"], 1);
            // Never a credential.
            EXPECT_EQ(answer.Body.find(test::FirebirdServer::Password), std::string::npos);

            const auto metrics = Served("/metrics");
            EXPECT_EQ(metrics.Status, 200);
            EXPECT_THAT(metrics.Headers.at("content-type"), HasSubstr("text/plain; version=0.0.4"));
            const auto [said, checked] = PromtoolCheck(metrics.Body, dir);
            EXPECT_EQ(checked, 0) << said << metrics.Body;
            // The line ends on both sides make this match a whole sample line, so a value of 10
            // would not pass for 1.
            EXPECT_THAT(metrics.Body, HasSubstr("\nsarvonite_pending_rows{archive=\"" + b + "\"} 1\n"));
            EXPECT_THAT(metrics.Body, HasSubstr("\nsarvonite_archives{state=\"closed\"} 1\n"));
            EXPECT_THAT(metrics.Body, HasSubstr("\nsarvonite_run_start_timestamp_seconds "));
            EXPECT_EQ(metrics.Body.find(test::FirebirdServer::Password), std::string::npos);

            const auto health = Served("/health");
            // Still healthy, although one archive is closed and the runs of another fail.
            EXPECT_EQ(health.Status, 200);
            EXPECT_EQ(health.Body, "ok\n");

            const std::string dom = BrowserDom("http://127.0.0.1:" + std::to_string(port) + "/", dir);
            // Chromium writes text back with its angle brackets escaped, so the company D<4> is
            // looked for in that form.
            for (const std::string& shown : {a, b, d, serverArchive, std::string("D&lt;4&gt;")}) {
                EXPECT_THAT(dom, HasSubstr(shown));
            }
            EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
        },
        release);
    // Comes after the release, since a stop waits for the run under way.
    Stop(*service);
}

// Requests that are not for it, or meant to tire it, each get their answer; the rows go on.
TEST_F(StatusServer, BadRequestsGetTheirErrorsAndLeavePublishingUndisturbed) {
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    MarkingTool({{1, a}});
    ServeStatus();
    auto service = RunDetached();
    ASSERT_TRUE(test::WaitUntil([&] { return test::Marked(a, 1); })) << service->Output();
    ASSERT_TRUE(test::WaitUntil([&] { return Get("/health").Status == 200; })) << Get("/health").Body;

    // A known path asked with another method gets 405. A path is taken literally, so
    // "/../status.json" is not shortened to "/status.json" and gets 404, as do its percent-encoded
    // form and bytes that are not UTF-8.
    struct Case {
        std::string method;
        std::string target;
        int status;
    } cases[] = {
        {"POST", "/", 405}, {"DELETE", "/status.json", 405}, {"GET", "/../status.json", 404},
        {"GET", "/%2e%2e/metrics", 404}, {"GET", "/\xff\xfe", 404}, {"GET", "/nothing", 404},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::HttpRequest("127.0.0.1", port, c.method, c.target).Status, c.status) << c.method << " " << c.target;
    }
    // A header of 10 MB is refused before it is read whole.
    const std::string huge = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(10 << 20, 'a') + "\r\n\r\n";
    const std::string refused = RawStatusLine(port, huge);
    // An empty line is accepted because closing a connection with unread data can reset it, and
    // the answer may be lost with it.
    EXPECT_TRUE(refused.empty() || refused.starts_with("HTTP/1.1 431") || refused.starts_with("HTTP/1.1 400")) << refused;

    // 10,000 connections opened and left idle: those beyond the server's bound wait in the
    // system's queue, or are refused; the service goes on publishing meanwhile.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit before = limit;
    // Room for 10,000 sockets besides the files already open, as far as the hard limit allows. The
    // service was started earlier, so its own limit does not change.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 12000);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> idle;
    TryFinally(
        [&] {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            for (int i = 0; i < 10000; ++i) {
                // Non-blocking, so connect returns at once even when the server's queue is full.
                // Its result is ignored: a connection left waiting or refused is part of the case.
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                ASSERT_GE(fd, 0) << i;
                // Recorded before connecting, so the final step closes every socket, also after a
                // failed assertion.
                idle.push_back(fd);
                connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            }
            Insert(a, 2);
            const auto added = Clock::now();
            EXPECT_TRUE(test::WaitUntil([&] { return test::Marked(a, 2); })) << service->Output();
            // The wait above allows more time than this, so the pace is checked separately.
            EXPECT_LT(Clock::now() - added, std::chrono::seconds(5));
            // Its descriptors stay few: the idle connections are not all taken in.
            size_t descriptors = 0;
            for ([[maybe_unused]] const auto& entry :
                 std::filesystem::directory_iterator("/proc/" + std::to_string(service->Pid()) + "/fd")) {
                ++descriptors;
            }
            // Far below the 10,000 connections opened, with room for the service's own files and
            // sockets.
            EXPECT_LT(descriptors, 200u);
        },
        [&] {
            for (int fd : idle) close(fd);
            setrlimit(RLIMIT_NOFILE, &before);
        });
    // Once they are gone it answers again.
    EXPECT_TRUE(test::WaitUntil([&] {
        // A request may still fail while the closed connections are being cleared, which counts as
        // not yet.
        try {
            return Get("/health").Status == 200;
        } catch (const std::exception&) {
            return false;
        }
    }));
    Stop(*service);
}

// A monitor's one question: 503 with the reason while the service cannot publish, and while a
// server's archives go unpolled; 200 again once they are polled.
TEST_F(StatusServer, TheHealthCheckFailsWithItsReasonWhenPublishingCannotGoOn) {
    struct Case {
        const char* what;
        bool tool;
        std::string users;  // the settings' user database
        std::string reason;
    } cases[] = {
        {"no tool", false, "", "pubblicazione terminata: File " + dir / "DariziziRodor.exe" + " non trovato\n"},
        {"no user database", true, dir / "absent.fdb", "database utenti mai raggiunto: "},
    };
    const std::string a = Archive("a");
    CreateUsers({{1, "A1", "ATTIVO", a}});
    const std::string ini = dir / "ParametriTolvane.ini";
    const std::string base = test::ReadFile(ini);
    for (const Case& c : cases) {
        // Each case starts without the tool, whatever the one before left. Removing a file that is
        // not there is no error.
        std::filesystem::remove(dir / "DariziziRodor.exe");
        if (c.tool) MarkingTool({{1, a}});
        // Written from the original text each time, so the port of the case before does not pile
        // up. With a user database given, the file is replaced by a CONFIG section holding just
        // that path.
        test::WriteFile(ini, c.users.empty() ? base : "[CONFIG]\r\nPercorsoDatabase=" + c.users + "\r\n");
        // After the settings are written, which would wipe out the port line, and before the
        // program starts and reads them.
        ServeStatus();
        // With a keyboard it waits for ESC, so its page can say why it does not publish.
        PtyProcess service(dir / "sarvonite", dir.Path());
        test::THttpAnswer health;
        EXPECT_TRUE(test::WaitUntil([&] {
            // While it starts, the service answers with this text, so the wait goes on until the
            // real reason replaces it.
            health = Served("/health");
            return health.Body != "servizio in avvio\n";
        }));
        EXPECT_EQ(health.Status, 503) << c.what;
        EXPECT_THAT(health.Body, ::testing::StartsWith(c.reason)) << c.what;
        // One line in all. The second reason in the table is the beginning of its line, and more
        // text follows it.
        EXPECT_EQ(std::count(health.Body.begin(), health.Body.end(), '\n'), 1) << health.Body;
        service.Type("\x1b");
        EXPECT_TRUE(service.Ended(30)) << service.Output();
    }
}

TEST_F(StatusServer, TheHealthCheckFailsWhileAFrozenServersArchivesGoUnpolledAndRecovers) {
    test::FirebirdServer served({{"archivio", Archive("served", {3})}});
    const std::string a = Archive("a", {1});
    const std::string c = Through("c", served.Host());
    CreateUsers({{1, "A1", "ATTIVO", a}, {3, "C3", "ATTIVO", c}});
    // The tool marks user 3's row straight in the server's database, the same one that the service
    // reaches through c.
    MarkingTool({{1, a}, {3, served.Host() + ":archivio"}});
    ServeStatus();
    auto service = RunDetached();
    // Both rows recorded: no run of the tool waits for the server once it is frozen.
    ASSERT_TRUE(test::WaitUntil([&] { return test::Marked(a, 1) && test::Marked(c, 3); }))
        << service->Output();
    ASSERT_TRUE(test::WaitUntil([&] { return Get("/health").Status == 200; })) << Get("/health").Body;
    const int pid = served.Pid();
    bool frozen = false;
    TryFinally(
        [&] {
            // A frozen server keeps its connections open and does not answer, so the poll hangs. A
            // server that has ended shows its archive as closed instead, as in the first test.
            kill(pid, SIGSTOP);
            frozen = true;
            // Past the least limit of 30 s, a pass of the frozen server is still under way.
            const auto since = Clock::now();
            ASSERT_TRUE(test::Within(60, [&] { return Get("/health").Status == 503; })) << Get("/status.json").Body;
            // One second under the limit, since the time without a poll may be counted from
            // slightly before the freeze.
            EXPECT_GE(Clock::now() - since, std::chrono::seconds(29));
            const std::string said = Get("/health").Body;
            EXPECT_THAT(said, ::testing::MatchesRegex("archivi del server " + served.Host() + " non interrogati da [0-9]+ s\n"));
            // The local archives go on meanwhile.
            Insert(a, 2);
            EXPECT_TRUE(test::WaitUntil([&] { return test::Marked(a, 2); }));
            kill(pid, SIGCONT);
            frozen = false;
            EXPECT_TRUE(test::WaitUntil([&] { return Get("/health").Status == 200; }));
        },
        [&] {
            // After a failed assertion the server would otherwise stay frozen, and a stopped
            // process does not act on SIGTERM.
            if (frozen) kill(pid, SIGCONT);
        });
    Stop(*service);
}

TEST_F(StatusServer, WithoutTheSettingNothingListensAndWithItOnlyItsPortOnLoopback) {
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    MarkingTool({{1, a}});
    {
        // The block ends this first program before the settings change and a second one starts in
        // the same folder.
        auto service = RunDetached();
        ASSERT_TRUE(test::WaitUntil([&] { return test::Marked(a, 1); })) << service->Output();
        EXPECT_EQ(ListeningPorts(service->Pid()), std::set<uint16_t>{});
        EXPECT_EQ(service->Output().find("Stato del servizio"), std::string::npos) << service->Output();
        Stop(*service);
    }
    ServeStatus();
    auto service = RunDetached();
    ASSERT_TRUE(service->WaitForOutput("Stato del servizio su http://127.0.0.1:" + std::to_string(port) + "/\r\n"))
        << service->Output();
    // Equality with a set of one, so any further listening port fails the test.
    EXPECT_EQ(ListeningPorts(service->Pid()), std::set<uint16_t>{port});
    EXPECT_TRUE(test::WaitUntil([&] { return Get("/health").Status == 200; })) << Get("/health").Body;
    Stop(*service);
}

TEST_F(StatusServer, AServerThatCannotStartIsOneLineAndPublishingGoesOn) {
    // Port 0 lets the system choose a free port, and getsockname then tells which. The socket goes
    // on listening until the end of the test, so the program cannot bind the same port.
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string busy = std::to_string(ntohs(address.sin_port));
    // A port in use, an address that is not this machine's, a port that is no number, and one
    // above 65535. The first two lines stop before the cause, which is not compared.
    struct Case {
        std::string settings;
        std::string line;
    } cases[] = {
        {"Porta Stato=" + busy + "\r\n", "Server di stato non avviato su 127.0.0.1:" + busy + ": "},
        {"Porta Stato=" + busy + "\r\nIndirizzo Stato=192.0.2.1\r\n", "Server di stato non avviato su 192.0.2.1:" + busy + ": "},
        {"Porta Stato=http\r\n", "Server di stato non avviato: valore non valido per \"Porta Stato\": http\r\n"},
        {"Porta Stato=70000\r\n", "Server di stato non avviato: valore non valido per \"Porta Stato\": 70000\r\n"},
    };
    // Goes up with each case, from 1 to 4. A new row each time shows that this start published,
    // and not the one before.
    int32_t row = 0;
    const std::string a = Archive("a");
    CreateUsers({{1, "A1", "ATTIVO", a}});
    MarkingTool({{1, a}});
    const std::string ini = dir / "ParametriTolvane.ini";
    const std::string base = test::ReadFile(ini);
    for (const Case& c : cases) {
        test::WriteFile(ini, base + c.settings);
        test::ExecSql(a, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (" + std::to_string(++row) + ", 'ALBUM')"});
        auto service = RunDetached();
        ASSERT_TRUE(test::WaitUntil([&] { return test::Marked(a, row); })) << c.settings << service->Output();
        const std::string out = service->Output();
        // Said once, although the program goes on to publish.
        EXPECT_EQ(test::Count(out, "Server di stato non avviato"), 1u) << out;
        EXPECT_THAT(out, HasSubstr(c.line));
        Stop(*service);
    }
    close(taken);
}

TEST_F(StatusServer, TheServiceManagerHearsOfTheStartEachPassAReadingAndTheStop) {
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    MarkingTool({{1, a}});
    // Bound before the program starts, so that its first message has somewhere to arrive.
    NotifySocket systemd(dir / "notify");
    auto service = RunDetached({"NOTIFY_SOCKET=" + dir / "notify"});
    const auto ready = systemd.Until([](const std::string& AMessage) { return AMessage == "READY=1"; });
    ASSERT_FALSE(ready.empty());
    EXPECT_EQ(ready.back(), "READY=1");
    // The messages up to READY=1 are already consumed, so this one was sent after the start was
    // announced.
    const auto status = systemd.Until([](const std::string& AMessage) { return AMessage.starts_with("STATUS="); });
    ASSERT_FALSE(status.empty());
    EXPECT_THAT(status.back(), ::testing::StartsWith("STATUS=Archivi: 1; righe in attesa: "));
    EXPECT_THAT(status.back(), HasSubstr("; ultima passata: "));
    // Asks for a reading of the users, announced as a reload: RELOADING=1 when it begins and
    // READY=1 when it is done.
    kill(service->Pid(), SIGUSR1);
    const auto reading = systemd.Until([](const std::string& AMessage) { return AMessage == "READY=1"; });
    std::vector<std::string> states;
    for (const auto& message : reading) {
        // Passes send their STATUS lines in between at no fixed moment, so those are left out.
        // Cutting at the line end turns "RELOADING=1\nMONOTONIC_USEC=123" into "RELOADING=1", and
        // a message of one line stays whole.
        if (!message.starts_with("STATUS=")) states.push_back(message.substr(0, message.find('\n')));
    }
    EXPECT_EQ(states, (std::vector<std::string>{"RELOADING=1", "READY=1"}));
    for (const auto& message : reading) {
        if (message.starts_with("RELOADING=1")) {
            // systemd expects the monotonic time with RELOADING=1 in the same message, to tell
            // this reload from an earlier one.
            EXPECT_THAT(message, ::testing::MatchesRegex("RELOADING=1\nMONOTONIC_USEC=[0-9]+"));
        }
    }
    kill(service->Pid(), SIGTERM);
    // STATUS messages still waiting in the socket are read and passed over on the way to this one.
    const auto stopping = systemd.Until([](const std::string& AMessage) { return AMessage == "STOPPING=1"; });
    ASSERT_FALSE(stopping.empty());
    EXPECT_EQ(stopping.back(), "STOPPING=1");
    ASSERT_TRUE(service->Ended(30));
    EXPECT_EQ(WEXITSTATUS(service->Status()), 0);
}

}  // namespace
}  // namespace sarvonite

// Boost 1.74's Asio uses std::exchange without including <utility> (GCC 12, C++20).
#include <utility>

#include "platform/HttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/Exception.h"
#include "platform/SystemError.h"
#include "support/ExceptionMatchers.h"
#include "support/HttpClient.h"

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#endif

namespace sarvonite {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TErrorCode = boost::system::error_code;
using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::HttpGet;
using test::HttpRequest;
using test::THttpAnswer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Given with port 0, it lets the system pick a free port, which Port() then tells.
const std::string Loopback = "127.0.0.1";
// The system's code for an address that no interface has (Asio names no such error).
#ifdef _WIN32
constexpr int AddressNotAvailable = WSAEADDRNOTAVAIL;
#else
constexpr int AddressNotAvailable = EADDRNOTAVAIL;
#endif
// More than the socket buffers of both ends are expected to hold, so an answer of this size stays
// unfinished while the client does not read.
constexpr size_t BigBody = 32 * 1024 * 1024;

// The handler of the tests: it answers a path with the path itself and remembers it, except for
// a few paths that make it fail or answer at length.
class Site {
public:
    // The handler keeps a pointer to this object, so a Site must outlive the server that uses it.
    // The tests declare it before the server, which is therefore destroyed first.
    THttpServer::THandler Handler() {
        return [this](const std::string& APath) { return Answer(APath); };
    }
    // Returns a copy made under the lock, since the server calls the handler from another thread
    // while a test looks.
    std::vector<std::string> Paths() const {
        std::lock_guard lock(FMutex);
        return FPaths;
    }

private:
    THttpResponse Answer(const std::string& APath) {
        {
            // The path is noted before anything can fail, so requests that end in an exception are
            // counted as well. The lock covers only this step and is free again before a big body
            // is built.
            std::lock_guard lock(FMutex);
            FPaths.push_back(APath);
        }
        THttpResponse response;
        if (APath == "/throw") throw std::runtime_error("the handler fails");
        // Not derived from std::exception, so a server that caught only that type would let it
        // through.
        if (APath == "/throw-int") throw 42;
        // 1000 does not fit the three digits of a status, and a 204 must not have the body that is
        // set below. The server has to turn both into a 500.
        if (APath == "/status-1000") response.Status = 1000;
        if (APath == "/no-content-with-body") response.Status = 204;
        response.ContentType = "application/octet-stream";
        response.Body = APath == "/big" ? std::string(BigBody, 'x') : APath;
        response.Headers = {{"X-Site", "echo"}};
        if (APath == "/fields") {
            // These replace X-Site. They clash with what the server sets itself: the framing, the
            // fate of the connection and the fields of every answer. "connection" is in lower case
            // because names compare without case, and X-Split tries to start a further field
            // through its line break. Only X-Kept may come through.
            response.Headers = {{"Content-Length", "999"},         {"Transfer-Encoding", "chunked"},
                                {"connection", "close"},           {"Cache-Control", "max-age=60"},
                                {"X-Content-Type-Options", "none"}, {"Content-Type", "text/html"},
                                {"X-Split", "a\r\nX-Injected: yes"}, {"X-Kept", "yes"}};
        }
        return response;
    }

    mutable std::mutex FMutex;
    std::vector<std::string> FPaths;
};

// AFields takes whole lines, each with its own line end; the last line end here closes the header.
// Get("/a", "X: 1\r\n") gives the request line, Host, X and the empty line.
std::string Get(const std::string& ATarget, const std::string& AFields = "") {
    return "GET " + ATarget + " HTTP/1.1\r\nHost: test\r\n" + AFields + "\r\n";
}

// Limits not named here keep their defaults, among them the write time-out and the requests per
// connection.
THttpServer::TLimits Limits(std::chrono::milliseconds AReadTimeout, size_t AMaxConnections = 64) {
    THttpServer::TLimits limits;
    limits.ReadTimeout = AReadTimeout;
    limits.MaxConnections = AMaxConnections;
    return limits;
}

// A field's value, by its lower-case name; "" when the answer lacks it.
std::string Field(const THttpAnswer& AAnswer, const std::string& AName) {
    // A missing field and an empty one look the same here, so expecting "" also means that the
    // field may not carry any value.
    auto found = AAnswer.Headers.find(AName);
    return found == AAnswer.Headers.end() ? "" : found->second;
}

// The fields every answer carries, and one it never does.
void ExpectCommonFields(const THttpAnswer& AAnswer) {
    EXPECT_EQ(Field(AAnswer, "cache-control"), "no-store");
    EXPECT_EQ(Field(AAnswer, "x-content-type-options"), "nosniff");
    EXPECT_EQ(AAnswer.Headers.count("server"), 0u);
}

// A client that sends bytes of its own choosing and reads answers with Beast's parser; each step
// has a limit of time.
class RawConnection {
public:
    explicit RawConnection(uint16_t APort) : RawConnection() { Connect(APort); }
    // A socket not yet connected.
    RawConnection() : FSocket(FIo, tcp::v4()) {}

    // Returns once the system has completed the connection, which can be before the server accepts
    // it. A test that needs it accepted has to wait for that. A failure throws.
    void Connect(uint16_t APort) { FSocket.connect(tcp::endpoint(asio::ip::make_address(Loopback), APort)); }
    int Descriptor() { return static_cast<int>(FSocket.native_handle()); }

    // False when the bytes could not all be sent (the server closed or reset the connection).
    bool Send(const std::string& ABytes, std::chrono::milliseconds ALimit = 10s) {
        // Stays empty until the write ends. RunFor cancels an overdue write and still runs its
        // handler, which stores the abort as an error, so a time-out and a broken connection both
        // give false.
        std::optional<TErrorCode> result;
        asio::async_write(FSocket, asio::buffer(ABytes), [&](const TErrorCode& AError, size_t) { result = AError; });
        RunFor(ALimit);
        return result && !*result;
    }

    // The next answer (to a HEAD request: without a body); none when the connection ends, or
    // ALimit passes, first.
    std::optional<THttpAnswer> ReadAnswer(std::chrono::milliseconds ALimit = 10s, bool AHead = false) {
        http::response_parser<http::string_body> parser;
        // Beast's default limit for the body of a response is 8 MB, less than BigBody.
        parser.body_limit(2 * BigBody);
        // A HEAD answer announces a length but has no body. Without the skip the parser would take
        // the bytes of the next answer for it, or wait for bytes that never come.
        parser.skip(AHead);
        std::optional<TErrorCode> result;
        // A read can take in more than one answer. The surplus stays in FBuffer, a member for this
        // reason, and the next call starts with it.
        http::async_read(FSocket, FBuffer, parser, [&](const TErrorCode& AError, size_t) { result = AError; });
        RunFor(ALimit);
        if (!result || *result) return std::nullopt;
        THttpAnswer answer;
        answer.Status = static_cast<int>(parser.get().result_int());
        for (const auto& field : parser.get()) {
            std::string name(field.name_string());
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Names are lower-cased for Field, and a field that comes twice keeps its last value.
            answer.Headers[name] = std::string(field.value());
        }
        answer.Body = parser.get().body();
        return answer;
    }

    struct TEnd {
        bool Ended = false;     // the server closed or reset the connection
        std::string Received;  // what came before
    };
    // Reads until the server ends the connection or ALimit passes.
    TEnd WaitForEnd(std::chrono::milliseconds ALimit = 10s) {
        TEnd end;
        // Bytes that an earlier ReadAnswer read beyond its answer count as received too; otherwise
        // an unexpected second answer could go unnoticed.
        end.Received.assign(static_cast<const char*>(FBuffer.data().data()), FBuffer.size());
        FBuffer.clear();
        char chunk[65536];
        // The handler starts the next read through this same variable. The references to it, to
        // chunk and to end stay valid because RunFor returns only after the last handler has run.
        std::function<void()> read = [&] {
            FSocket.async_read_some(asio::buffer(chunk), [&](const TErrorCode& AError, size_t ACount) {
                if (AError) {
                    // operation_aborted comes from the cancel in RunFor, so the time ran out and
                    // the server had not ended anything. Any other error, such as end of file or a
                    // reset, is the server's end.
                    end.Ended = AError != asio::error::operation_aborted;
                    return;
                }
                end.Received.append(chunk, ACount);
                read();
            });
        };
        read();
        RunFor(ALimit);
        return end;
    }

    void Close() {
        TErrorCode ignored;
        FSocket.close(ignored);
    }

private:
    // Runs what is pending for at most ALimit, then cancels what is left.
    void RunFor(std::chrono::milliseconds ALimit) {
        // An io_context that has run out of work counts as stopped, and without the restart the
        // next run_for would return at once.
        FIo.restart();
        FIo.run_for(ALimit);
        // Not stopped means that the time passed with an operation still pending. The cancel makes
        // it complete with operation_aborted, and the run after it delivers that to the handler,
        // which refers to local variables of the caller and so must not be left for later.
        if (!FIo.stopped()) {
            TErrorCode ignored;
            FSocket.cancel(ignored);
            FIo.run();
        }
    }

    asio::io_context FIo;
    tcp::socket FSocket;
    beast::flat_buffer FBuffer;
};

// Waits until ACondition holds, for at most ALimit; whether it does.
template <typename F>
bool Eventually(F ACondition, std::chrono::milliseconds ALimit = 10s) {
    const auto until = TClock::now() + ALimit;
    // The condition is tried before the clock is looked at, so it is checked at least once, even
    // with a limit of zero.
    while (!ACondition()) {
        if (TClock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

#ifdef __linux__
// The sockets of this process whose own end is at APort and which are not listening: the
// connections that a server there has accepted.
size_t AcceptedConnections(uint16_t APort) {
    // The table lists the IPv4 sockets of the whole system, including the clients' ends and
    // connections still in the listening queue. The port picks the server's side, and the search
    // through this process's descriptors below leaves out those not yet accepted.
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds the column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const bool listening = state == "0A";
        // The local field is address and port in hexadecimal with a colon between: a port part of
        // 1F90 is 8080. State 0A is a listening socket, the server's own.
        if (!listening && std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16) == APort) inodes.insert(inode);
    }
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        // A descriptor can be closed by another thread between the listing and this call; the
        // target is then empty and does not count.
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        // For "socket:[12345]", 14 characters long, the substring starts at 8 and takes 14 - 9 = 5
        // characters: "12345", the inode as the table writes it.
        if (target.starts_with("socket:[") && inodes.count(target.substr(8, target.size() - 9))) ++count;
    }
    return count;
}

size_t OpenDescriptors() {
    size_t count = 0;
    // The iterator's own descriptor is counted as well. It is in both counts that a test compares,
    // so it cancels out.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A failed ASSERT leaves only this function and not the calling test. The raised limit stays for
// the rest of the process.
void RaiseDescriptorLimit(rlim_t AWanted) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur >= AWanted) return;
    // The hard limit caps the request, so the result can be lower than AWanted.
    limit.rlim_cur = std::min(limit.rlim_max, AWanted);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}
#endif

TEST(HttpServer, GetAndHeadReachTheHandlerWithThePathAsItComesWithoutTheQuery) {
    struct TCase {
        std::string Target;
        std::string Path;
    };
    // The path ends before the first '?', even when nothing follows it. Nothing is decoded or
    // tidied: "..", "%2e" and bytes that are not valid UTF-8 arrive as they were sent.
    const TCase cases[] = {
        {"/", "/"},
        {"/status.json?pretty=1&x=%20", "/status.json"},
        {"/metrics?", "/metrics"},
        {"/a/../../etc/passwd", "/a/../../etc/passwd"},
        {"/%2e%2e/secret?q", "/%2e%2e/secret"},
        {"/caf\xC3?x=\xFF", "/caf\xC3"},
        {"/\xFF\xFE\x80", "/\xFF\xFE\x80"},
    };
    Site site;
    THttpServer server(Loopback, 0, site.Handler());
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Target);
        const THttpAnswer get = HttpGet(server.Port(), c.Target);
        EXPECT_EQ(get.Status, 200);
        EXPECT_EQ(get.Body, c.Path);
        EXPECT_EQ(Field(get, "content-type"), "application/octet-stream");
        EXPECT_EQ(Field(get, "content-length"), std::to_string(c.Path.size()));
        EXPECT_EQ(Field(get, "x-site"), "echo");
        ExpectCommonFields(get);

        const THttpAnswer head = HttpRequest(Loopback, server.Port(), "HEAD", c.Target);
        EXPECT_EQ(head.Status, 200);
        EXPECT_EQ(head.Body, "");
        // The same fields as for GET, Content-Length included, although no body follows.
        EXPECT_EQ(head.Headers, get.Headers);
        // Twice, since the GET and the HEAD each call the handler once.
        paths.insert(paths.end(), {c.Path, c.Path});
    }
    EXPECT_EQ(site.Paths(), paths);
}

TEST(HttpServer, AHeadAnswerCarriesNoBodyOnTheWire) {
    // A client skips a HEAD answer's body by rule; the next answer on the same connection shows
    // that none was sent: a body would stand where that answer begins.
    Site site;
    THttpServer server(Loopback, 0, site.Handler());
    RawConnection client(server.Port());
    // Both requests go out in one piece, so the second answer follows the first directly in the
    // stream.
    ASSERT_TRUE(client.Send("HEAD /first HTTP/1.1\r\nHost: test\r\n\r\n" + Get("/second")));
    auto head = client.ReadAnswer(10s, true);
    ASSERT_TRUE(head);
    // The length of "/first", the body that a GET would have received.
    EXPECT_EQ(Field(*head, "content-length"), "6");
    auto next = client.ReadAnswer();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Status, 200);
    EXPECT_EQ(next->Body, "/second");
}

TEST(HttpServer, TheHandlersFieldsNeverChangeTheFramingNorTheFieldsOfEveryAnswer) {
    Site site;
    THttpServer server(Loopback, 0, site.Handler());
    RawConnection client(server.Port());
    ASSERT_TRUE(client.Send(Get("/fields") + Get("/next")));
    auto answer = client.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Body, "/fields");
    // The length of "/fields" and not the 999 that the handler gave.
    EXPECT_EQ(Field(*answer, "content-length"), "7");
    EXPECT_EQ(Field(*answer, "transfer-encoding"), "");
    // An HTTP/1.1 connection stays open unless told otherwise, so no field is needed, and the
    // handler's "close" must not appear.
    EXPECT_EQ(Field(*answer, "connection"), "");
    EXPECT_EQ(Field(*answer, "content-type"), "application/octet-stream");
    ExpectCommonFields(*answer);
    // A value with a line break drops the whole field: neither its first part nor the line after
    // the break arrives.
    EXPECT_EQ(Field(*answer, "x-split"), "");
    EXPECT_EQ(Field(*answer, "x-injected"), "");
    EXPECT_EQ(Field(*answer, "x-kept"), "yes");
    // The connection goes on, framed as the server framed it.
    auto next = client.ReadAnswer();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Body, "/next");
}

TEST(HttpServer, OtherMethodsGet405WithAllowAndNeverReachTheHandler) {
    Site site;
    THttpServer server(Loopback, 0, site.Handler());
    // FROB is no method that HTTP knows, and "get" is not GET, because method names are
    // case-sensitive. Both are still well-formed requests and so get 405, not 400.
    for (const std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "FROB", "get"}) {
        SCOPED_TRACE(method);
        const THttpAnswer answer = HttpRequest(Loopback, server.Port(), method, "/");
        EXPECT_EQ(answer.Status, 405);
        EXPECT_EQ(Field(answer, "allow"), "GET, HEAD");
        ExpectCommonFields(answer);
    }
    EXPECT_THAT(site.Paths(), ::testing::IsEmpty());
}

TEST(HttpServer, MalformedRequestsAndTargetsNotFromTheRootGet400AndTheConnectionEnds) {
    struct TCase {
        const char* Name;
        std::string Request;
    };
    // The first six break the syntax of a request. The last four are well-formed, but their
    // targets do not start with '/', which this server asks for.
    const TCase cases[] = {
        {"a field without a colon", "GET / HTTP/1.1\r\nHost test\r\n\r\n"},
        {"a blank in the target", "GET /a b HTTP/1.1\r\nHost: test\r\n\r\n"},
        {"no version", "GET /\r\n\r\n"},
        {"a length that is not a number", Get("/", "Content-Length: ten\r\n")},
        {"two lengths", Get("/", "Content-Length: 1\r\nContent-Length: 2\r\n")},
        {"a control byte in a value", Get("/", "X-Bad: a\x01z\r\n")},
        {"an absolute target", "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {"an authority target", "GET example.com:80 HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {"an asterisk target", "GET * HTTP/1.1\r\nHost: test\r\n\r\n"},
        {"a HEAD with an absolute target", "HEAD http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n"},
    };
    Site site;
    THttpServer server(Loopback, 0, site.Handler());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawConnection client(server.Port());
        // A request after the bad one, which must not be served.
        ASSERT_TRUE(client.Send(c.Request + Get("/after")));
        // The answer to a HEAD has no body even when it is an error, so the parser must be told.
        auto answer = client.ReadAnswer(10s, c.Request.starts_with("HEAD"));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Status, 400);
        EXPECT_EQ(Field(*answer, "connection"), "close");
        ExpectCommonFields(*answer);
        const auto end = client.WaitForEnd();
        EXPECT_TRUE(end.Ended);
        // Nothing after the 400 means that "/after" got no answer; the empty list of paths below
        // shows that it did not reach the handler either.
        EXPECT_EQ(end.Received, "");
    }
    EXPECT_THAT(site.Paths(), ::testing::IsEmpty());
}

TEST(HttpServer, AHeaderOverTheLimitGets431WhileOthersAreServed) {
    struct TCase {
        const char* Name;
        std::string Request;
        int Status;
    };
    std::string manyFields;
    // Lines of 9 to 12 bytes, 22,890 in all: the limit has to count the header as a whole and not
    // its single fields.
    for (int i = 0; i < 2000; ++i) manyFields += "X-F" + std::to_string(i) + ": v\r\n";
    // The last case comes to 8044 bytes: 20 for the request line, 12 for Host, 8010 for X-Near and
    // 2 for the empty line. The long line without its end must be refused before the header is
    // complete.
    const TCase cases[] = {
        {"one field of 10 MB", Get("/", "X-Big: " + std::string(10 * 1024 * 1024, 'a') + "\r\n"), 431},
        {"many small fields", Get("/", manyFields), 431},
        {"a long target", Get("/" + std::string(9000, 'p')), 431},
        {"a long line without its end", "GET /" + std::string(20000, 'p'), 431},
        {"a header just under the limit", Get("/near", "X-Near: " + std::string(8000, 'n') + "\r\n"), 200},
    };
    Site site;
    THttpServer server(Loopback, 0, site.Handler(), Limits(10s));
    // The sizes of the cases are chosen around this default; a change of it makes them
    // meaningless.
    ASSERT_EQ(THttpServer::TLimits{}.MaxHeaderBytes, 8192u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawConnection client(server.Port());
        std::atomic<bool> sent{false};
        // 10 MB do not fit into the socket buffers, so Send lasts until the server has read them.
        // On a thread of its own it leaves this one free to ask for "/other" meanwhile. Until the
        // join only that thread may use client.
        std::thread sender([&] { sent = client.Send(c.Request); });
        EXPECT_EQ(HttpGet(server.Port(), "/other").Body, "/other");
        sender.join();
        // The server has to take in the whole request even after refusing it. Closing with bytes
        // unread would reset the connection and could destroy the answer on its way.
        EXPECT_TRUE(sent);
        auto answer = client.ReadAnswer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Status, c.Status);
        ExpectCommonFields(*answer);
        if (c.Status != 200) {
            EXPECT_EQ(Field(*answer, "connection"), "close");
            EXPECT_TRUE(client.WaitForEnd().Ended);
        }
    }
    // One "/other" for each of the five cases, and "/near" as the only one of their own requests
    // that is served. The order is open because "/near" and the last "/other" run at the same
    // time.
    EXPECT_THAT(site.Paths(), ::testing::UnorderedElementsAre("/other", "/other", "/other", "/other", "/other", "/near"));
}

TEST(HttpServer, ARequestNotWholeWithinTheReadTimeoutEndsTheConnectionWithoutAnAnswer) {
    constexpr auto ReadTimeout = 200ms;
    enum class TBehaviour { SaysNothing, SendsHalfARequest, TricklesARequest, StaysAfterAnAnswer };
    struct TCase {
        const char* Name;
        TBehaviour Behaviour;
    };
    const TCase cases[] = {
        {"says nothing", TBehaviour::SaysNothing},
        {"sends half a request and waits", TBehaviour::SendsHalfARequest},
        {"sends a request one byte at a time", TBehaviour::TricklesARequest},
        {"stays after an answer", TBehaviour::StaysAfterAnAnswer},
    };
    Site site;
    THttpServer server(Loopback, 0, site.Handler(), Limits(ReadTimeout));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawConnection client(server.Port());
        // The clock starts after the connection is made; the case that stays after an answer
        // starts it again.
        auto from = TClock::now();
        RawConnection::TEnd end;
        switch (c.Behaviour) {
            case TBehaviour::SaysNothing:
                end = client.WaitForEnd();
                break;
            case TBehaviour::SendsHalfARequest:
                ASSERT_TRUE(client.Send("GET /half HTTP/1.1\r\nHost: te"));
                end = client.WaitForEnd();
                break;
            case TBehaviour::TricklesARequest: {
                // Each byte comes well within the time-out, the whole request never does.
                const std::string request = Get("/slow", "X-Padding: " + std::string(200, 'p') + "\r\n");
                // The request has 247 bytes, and a wait of 50 ms after each makes over 12 s
                // against a time-out of 200 ms. A server that started its time-out afresh with
                // each byte would let the request through.
                for (size_t i = 0; i < request.size() && !end.Ended; ++i) {
                    // The server may close between two bytes, and the failed send is then the sign
                    // of the end.
                    if (!client.Send(request.substr(i, 1))) {
                        end.Ended = true;
                        break;
                    }
                    end = client.WaitForEnd(ReadTimeout / 4);
                }
                break;
            }
            case TBehaviour::StaysAfterAnAnswer: {
                ASSERT_TRUE(client.Send(Get("/first")));
                auto answer = client.ReadAnswer();
                ASSERT_TRUE(answer);
                EXPECT_EQ(answer->Body, "/first");
                // The time for the next request counts from the answer, not from the connection.
                from = TClock::now();
                end = client.WaitForEnd();
                break;
            }
        }
        EXPECT_TRUE(end.Ended);
        EXPECT_EQ(end.Received, "");
        // A lower bound of 150 ms, a little under the time-out so that small differences between
        // the two clocks do not matter. The upper bound is the 10 s that WaitForEnd waits before
        // it leaves Ended false.
        EXPECT_GE(TClock::now() - from, ReadTimeout * 3 / 4);
    }
    EXPECT_THAT(site.Paths(), ::testing::ElementsAre("/first"));
}

TEST(HttpServer, AConnectionEndsAfterItsLastAnswerAndNoRequestBeyondIsServed) {
    struct TCase {
        const char* Name;
        unsigned MaxRequests;
        std::string Requests;
        int Status;
        std::vector<std::string> Served;
        std::string LastConnectionField;  // HTTP/1.0 closes unless told otherwise
    };
    const std::string four = Get("/1") + Get("/2") + Get("/3") + Get("/4");
    // Each case sends more than may be served. With a limit of 3, "/4" is left over. In the cases
    // with a body the connection ends after the answer, so the bytes of the body are never taken
    // for a request; the huge announced length must not make the server wait for it.
    const TCase cases[] = {
        {"the limit of requests reached", 3, four, 200, {"/1", "/2", "/3"}, "close"},
        {"HTTP/1.0 without keep-alive", 100, "GET /1 HTTP/1.0\r\n\r\nGET /2 HTTP/1.0\r\n\r\n", 200, {"/1"}, ""},
        {"Connection: close", 100, Get("/1", "Connection: close\r\n") + Get("/2"), 200, {"/1"}, "close"},
        {"a request with a body", 100, Get("/1", "Content-Length: 5\r\n") + "hello" + Get("/2"), 200, {"/1"}, "close"},
        {"a POST with a body", 100, "POST /1 HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc" + Get("/2"), 405,
         {}, "close"},
        {"a POST with a huge body announced", 100,
         "POST /1 HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999999\r\n\r\nabc" + Get("/2"), 405, {}, "close"},
        {"a POST with a chunked body", 100,
         "POST /1 HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + Get("/2"), 405,
         {}, "close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Site site;
        THttpServer::TLimits limits;
        limits.MaxRequestsPerConnection = c.MaxRequests;
        THttpServer server(Loopback, 0, site.Handler(), limits);
        RawConnection client(server.Port());
        ASSERT_TRUE(client.Send(c.Requests));
        // A refused POST serves nothing but still gets its one 405, so there is at least one
        // answer to read.
        const size_t answers = std::max<size_t>(c.Served.size(), 1);
        for (size_t i = 0; i < answers; ++i) {
            auto answer = client.ReadAnswer();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->Status, c.Status);
            if (i < c.Served.size()) {
                EXPECT_EQ(answer->Body, c.Served[i]);
            }
            // Only the last answer announces the end; those before it leave the connection open
            // and say nothing.
            EXPECT_EQ(Field(*answer, "connection"), i + 1 == answers ? c.LastConnectionField : "");
        }
        const auto end = client.WaitForEnd();
        EXPECT_TRUE(end.Ended);
        EXPECT_EQ(end.Received, "");
        EXPECT_EQ(site.Paths(), c.Served);
    }
}

TEST(HttpServer, AFailingHandlerGets500AndTheNextRequestOnTheConnectionIsServed) {
    Site site;
    THttpServer server(Loopback, 0, site.Handler());
    for (const std::string path : {"/throw", "/throw-int", "/status-1000", "/no-content-with-body"}) {
        SCOPED_TRACE(path);
        RawConnection client(server.Port());
        // The second request is already on its way when the first one fails, so it shows that the
        // failure leaves the connection usable.
        ASSERT_TRUE(client.Send(Get(path) + Get("/after")));
        auto failed = client.ReadAnswer();
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->Status, 500);
        EXPECT_THAT(Field(*failed, "content-type"), StartsWith("text/plain"));
        EXPECT_FALSE(failed->Body.empty());
        // A short fixed text is enough; the limit keeps long details out of the answer.
        EXPECT_LT(failed->Body.size(), 100u);
        // The two cases with a bad status did set X-Site, so this shows that the handler's
        // response is dropped whole and not just given another status.
        EXPECT_EQ(Field(*failed, "x-site"), "");
        ExpectCommonFields(*failed);
        auto after = client.ReadAnswer();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->Status, 200);
        EXPECT_EQ(after->Body, "/after");
    }
}

TEST(HttpServer, ClientsBeyondTheLimitWaitUnacceptedUntilAConnectionCloses) {
    constexpr size_t MaxConnections = 3;
    Site site;
    // With 60 s to read a request, none of the idle clients is timed out during the test, and only
    // Close can free a place.
    THttpServer server(Loopback, 0, site.Handler(), Limits(60s, MaxConnections));
    std::vector<std::unique_ptr<RawConnection>> idle;
    // Held by pointer because a RawConnection contains an io_context, which can be neither copied
    // nor moved.
    for (size_t i = 0; i < MaxConnections; ++i) idle.push_back(std::make_unique<RawConnection>(server.Port()));
#ifdef __linux__
    // Connecting does not wait for the server's accept, so the count may reach the limit a little
    // later.
    EXPECT_TRUE(Eventually([&] { return AcceptedConnections(server.Port()) == MaxConnections; }));
#endif
    // This connects although all places are taken: the system completes the connection and keeps
    // it, with the request that follows, in the listening queue.
    RawConnection waiting(server.Port());
    ASSERT_TRUE(waiting.Send(Get("/waiting")));
    EXPECT_FALSE(waiting.ReadAnswer(500ms));
#ifdef __linux__
    EXPECT_EQ(AcceptedConnections(server.Port()), MaxConnections);
#endif
    EXPECT_THAT(site.Paths(), ::testing::IsEmpty());

    // The freed place goes to the client in the queue, whose request has been waiting there and is
    // not sent again.
    idle.front()->Close();
    auto answer = waiting.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Body, "/waiting");
}

TEST(HttpServer, ManyIdleClientsNeverGetMoreThanTheLimitAcceptedAndTheServerAnswersOnceTheyGo) {
    constexpr size_t Clients = 2000;
    constexpr size_t MaxConnections = 8;
#ifdef __linux__
    // One descriptor for each client and 512 to spare for the server and the test itself.
    RaiseDescriptorLimit(Clients + 512);
    const size_t before = OpenDescriptors();
#endif
    Site site;
    THttpServer server(Loopback, 0, site.Handler(), Limits(60s, MaxConnections));
    const tcp::endpoint endpoint(asio::ip::make_address(Loopback), server.Port());
    asio::io_context io;
    std::vector<tcp::socket> clients;
    clients.reserve(Clients);
    for (size_t i = 0; i < Clients; ++i) {
        clients.emplace_back(io);
        // Beyond the server's queue, connections wait on the system's retries.
        clients.back().async_connect(endpoint, [](const TErrorCode&) {});
    }
    // Gives the connections a second to be made. Those that do not fit into the queue may still be
    // pending afterwards.
    io.run_for(1s);
#ifdef __linux__
    EXPECT_TRUE(Eventually([&] { return AcceptedConnections(server.Port()) == MaxConnections; }));
    // Reaching the limit is not enough: the pause gives the server time to go beyond it, which the
    // second count would show.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(AcceptedConnections(server.Port()), MaxConnections);
    // The clients' own descriptors, the server's accepted ones, a few of the machinery.
    EXPECT_LE(OpenDescriptors(), before + Clients + MaxConnections + 16);
#endif
    for (auto& client : clients) {
        TErrorCode ignored;
        client.close(ignored);
    }
    // Closing the sockets aborts the connects still pending, and this last run delivers their
    // handlers before the sockets and the io_context go.
    io.restart();
    io.run();
    // The server has to get through the closed connections in its queue before it comes to this
    // one. They never sent a request, so the handler sees only "/after".
    EXPECT_EQ(HttpGet(server.Port(), "/after").Body, "/after");
    EXPECT_THAT(site.Paths(), ::testing::ElementsAre("/after"));
}

#ifdef __linux__
TEST(HttpServer, AnAcceptThatFailsForWantOfDescriptorsIsTriedAgainWithoutSpinning) {
    Site site;
    THttpServer server(Loopback, 0, site.Handler());
    // Everything the client needs is open before the limit comes down.
    RawConnection client;
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // The limit is one more than the largest number a descriptor may have, so highest + 1
        // forbids anything above those now open. The gaps below are left for the fillers.
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Every free number below the limit taken: the server's accept has none left.
    std::vector<int> fillers;
    // dup takes the lowest free number and fails once there is none. errno is saved at once,
    // because the calls that follow may change it.
    for (int fd; (fd = dup(client.Descriptor())) >= 0;) fillers.push_back(fd);
    const int dupError = errno;

    // Needs no new descriptor, as the socket was opened by the constructor. The system completes
    // the connection without the server's accept, so sending works as well.
    client.Connect(server.Port());
    const bool sent = client.Send(Get("/later"));
    // std::clock counts the processor time of all threads of the process. This one sleeps, so what
    // is measured is the server's share.
    const std::clock_t cpuFrom = std::clock();
    std::this_thread::sleep_for(1s);
    const double cpuSeconds = static_cast<double>(std::clock() - cpuFrom) / CLOCKS_PER_SEC;

    // Everything is put back before the results are checked, so a failed check does not leave
    // later tests short of descriptors.
    for (int fd : fillers) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(dupError, EMFILE);
    EXPECT_TRUE(sent);
    // A server that tried again at once would have kept a processor busy all that time; one that
    // waits between tries has used a few milliseconds.
    EXPECT_LT(cpuSeconds, 0.1);
    // The same connection is answered, so the failed accepts have not lost it from the queue.
    auto answer = client.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Body, "/later");
}
#endif

TEST(HttpServer, AClientThatDoesNotReadItsAnswerHoldsItsConnectionOnlyUntilTheWriteTimeout) {
    Site site;
    // With a single place and a read time-out of 60 s, only the write time-out can let the second
    // client in soon.
    THttpServer::TLimits limits = Limits(60s, 1);
    limits.WriteTimeout = 300ms;
    THttpServer server(Loopback, 0, site.Handler(), limits);
    RawConnection reader(server.Port());
    // Nothing reads from this client, so the answer of 32 MB fills the buffers and the server's
    // write stops.
    ASSERT_TRUE(reader.Send(Get("/big")));
    // Served on the one place, once the write time-out has freed it.
    EXPECT_EQ(HttpGet(server.Port(), "/after").Body, "/after");
    EXPECT_THAT(site.Paths(), ::testing::ElementsAre("/big", "/after"));
}

TEST(HttpServer, DestroyedWhileClientsAreConnectedItEndsTheirConnectionsAndReturns) {
    constexpr size_t MaxConnections = 4;
    Site site;
    // The four places are taken by connections in different states: one that has said nothing, one
    // with half a header, one kept open after an answer and one stuck in a long answer. The fifth
    // client is still in the listening queue.
    auto server = std::make_unique<THttpServer>(Loopback, 0, site.Handler(), Limits(60s, MaxConnections));
    const uint16_t port = server->Port();
    RawConnection idle(port);
    RawConnection half(port);
    ASSERT_TRUE(half.Send("GET /half HTTP/1.1\r\n"));
    RawConnection kept(port);
    ASSERT_TRUE(kept.Send(Get("/kept")));
    ASSERT_TRUE(kept.ReadAnswer());
    RawConnection notReading(port);
    ASSERT_TRUE(notReading.Send(Get("/big")));
    RawConnection queued(port);
    // The two paths are "/kept" and "/big"; the others never complete a request. Waiting for both
    // makes sure that the handler has been called for the long answer before the server goes.
    ASSERT_TRUE(Eventually([&] { return site.Paths().size() == 2; }));

    const auto from = TClock::now();
    server.reset();
    // Well before any of the time-outs.
    EXPECT_LT(TClock::now() - from, 10s);
    // The queued client was never accepted, but closing the listening socket ends its connection
    // too. For the one that did not read, WaitForEnd first takes in what was already sent.
    for (RawConnection* client : {&idle, &half, &kept, &notReading, &queued}) {
        EXPECT_TRUE(client->WaitForEnd().Ended);
    }
}

TEST(HttpServer, ABindFailureSaysTheAddressThePortAndTheSystemsReason) {
    asio::io_context io;
    // The constructor opens, binds and listens on a free port. The false turns off the reuse of
    // the address, so the port is plainly in use.
    tcp::acceptor taker(io, tcp::endpoint(asio::ip::make_address(Loopback), 0), false);
    const uint16_t taken = taker.local_endpoint().port();
    struct TCase {
        const char* Name;
        std::string Address;
        uint16_t Port;
        std::string Shown;
        std::optional<int> Reason;  // the system's error, where one is certain
    };
    // An IPv6 address is shown in brackets, to keep its colons apart from the port's. Its reason
    // is left open, since a system without IPv6 fails differently from one that only lacks the
    // address. "localhost" is refused as no address, so names are not looked up.
    const TCase cases[] = {
        {"a port another socket listens on", Loopback, taken, Loopback + ":" + std::to_string(taken),
         asio::error::address_in_use},
        {"an address of no interface here", "192.0.2.1", 8080, "192.0.2.1:8080", AddressNotAvailable},
        {"an IPv6 address of no interface here", "2001:db8::1", 8080, "[2001:db8::1]:8080", std::nullopt},
        {"not an address", "localhost", 8080, "localhost:8080", asio::error::invalid_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string prefix = "Server di stato non avviato su " + c.Shown + ": ";
        try {
            THttpServer server(c.Address, c.Port, [](const std::string&) { return THttpResponse{}; });
            ADD_FAILURE() << "it started on port " << server.Port();
        } catch (const Exception& error) {
            const std::string text = c.Reason ? SystemErrorText(*c.Reason) : "";
            EXPECT_THAT(error.Message(), StartsWith(prefix));
            // The text is empty in two cases, when no reason is expected and when the system has
            // no words for the code, so the next branch asks for the reason again.
            if (!text.empty()) {
                EXPECT_EQ(error.Message(), prefix + text);
            } else if (c.Reason) {
                // A system without a text for the code (Wine for Winsock's): the code itself.
                EXPECT_THAT(error.Message(), HasSubstr(std::to_string(*c.Reason)));
            } else {
                // Without a certain reason, it is enough that something follows the prefix.
                EXPECT_GT(error.Message().size(), prefix.size());
            }
        }
    }
}

TEST(HttpServer, NoOtherSocketCanTakeItsPortWhileItServes) {
    Site site;
    THttpServer server(Loopback, 0, site.Handler());
    const tcp::endpoint endpoint(asio::ip::make_address(Loopback), server.Port());
    asio::io_context io;
    // On Windows a socket that asks to reuse the address can take a port already in use unless its
    // holder claimed it exclusively, so the plain attempt alone would not prove much.
    for (const bool reuseAddress : {false, true}) {
        SCOPED_TRACE(reuseAddress ? "asking to reuse the address" : "plain");
        tcp::acceptor other(io);
        other.open(endpoint.protocol());
        other.set_option(tcp::acceptor::reuse_address(reuseAddress));
        TErrorCode error;
        other.bind(endpoint, error);
        EXPECT_TRUE(error);
    }
    // A second server must fail as well, instead of sharing the port with the first.
    EXPECT_THAT([&] { THttpServer second(Loopback, server.Port(), site.Handler()); },
                ::testing::Throws<Exception>(test::MessageIs(HasSubstr(":" + std::to_string(server.Port()) + ": "))));
    // The failed attempts leave the first server listening and answering.
    EXPECT_EQ(HttpGet(server.Port(), "/still").Body, "/still");
}

}  // namespace
}  // namespace sarvonite

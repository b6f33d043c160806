#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sarvonite {

// What a handler answers to a request.
struct THttpResponse {
    int Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
    // Further header fields, as name and value. Those that frame the message (Content-Length,
    // Transfer-Encoding, Connection) and those of every answer (Content-Type, from ContentType;
    // Cache-Control: no-store; X-Content-Type-Options: nosniff) are the server's; a field with a
    // line break is left out.
    std::vector<std::pair<std::string, std::string>> Headers;
};

// A small HTTP/1.1 server on one address and port, for reading only: GET and HEAD reach the
// handler, with the request's path (the target without its query); any other method is
// answered 405, a malformed or oversized request 400 or 431, without the handler. HEAD gets the
// GET's header fields without the body. Requests are served on one thread of the server's own,
// one handler call at a time; a slow or idle client holds only its own connection, up to the
// time-outs, and connections beyond the limit wait unaccepted (their backlog is the system's).
class THttpServer {
public:
    using THandler = std::function<THttpResponse(const std::string& APath)>;

    struct TLimits {
        size_t MaxConnections = 64;
        size_t MaxHeaderBytes = 8192;  // the request line and the header fields together
        std::chrono::milliseconds ReadTimeout{5000};   // for a whole request, from its first byte awaited
        std::chrono::milliseconds WriteTimeout{5000};  // for a whole response
        unsigned MaxRequestsPerConnection = 100;
    };

    // Binds AAddress (an IPv4 or IPv6 literal) at APort (0: one the system chooses) and starts
    // serving. Raises Exception with the address, the port and the system's reason when it
    // cannot.
    THttpServer(const std::string& AAddress, uint16_t APort, THandler AHandler, TLimits ALimits);
    THttpServer(const std::string& AAddress, uint16_t APort, THandler AHandler)
        : THttpServer(AAddress, APort, std::move(AHandler), TLimits{}) {}
    // Closes every connection and ends the server's thread.
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // The port it listens on.
    uint16_t Port() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace sarvonite

// Boost.Asio (one io_context, run by the server's own thread) and Boost.Beast's HTTP parser and
// serializer. Everything is asynchronous on that one thread, so the server's state needs no lock;
// a connection lives as long as one of its operations is pending, and tells the server when it
// goes, which then accepts again if the limit had stopped it.

// Boost 1.74's Asio uses std::exchange without including <utility> (GCC 12, C++20).
#include <utility>

#include "platform/HttpServer.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/Exception.h"
#include "platform/ListeningSocket.h"
#include "platform/SystemError.h"

namespace sarvonite {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TErrorCode = boost::system::error_code;

namespace {

// A failure to accept (no descriptor left, no memory) usually lasts a while: trying again at once
// would spin.
constexpr std::chrono::milliseconds AcceptRetryDelay{100};
// Clients beyond the connection limit wait in the system's queue; a short one, since they are
// not served meanwhile.
constexpr int ListenBacklog = 16;
// Room in a connection's buffer beyond the header limit, for the start of a pipelined request.
constexpr size_t BufferSlack = 4096;

// "127.0.0.1:8080", "[::1]:8080".
std::string EndpointText(const std::string& AAddress, uint16_t APort) {
    const bool v6 = AAddress.find(':') != std::string::npos;
    return (v6 ? "[" + AAddress + "]" : AAddress) + ":" + std::to_string(APort);
}

// The system's own text, in UTF-8 (Asio's message() is in the ANSI code page on Windows); where
// the system has none for the code (Wine lacks Winsock's), Asio's message, which names the code.
std::string ReasonOf(const TErrorCode& AError) {
    if (AError.category() == boost::system::system_category()) {
        std::string text = SystemErrorText(AError.value());
        if (!text.empty()) return text;
    }
    return AError.message();
}

const boost::system::error_category& HttpErrors() {
    return http::make_error_code(http::error::bad_target).category();
}

using TResponse = http::response<http::string_body>;

// The fields of every answer: nothing to cache (the status changes), and a type that browsers
// must not guess.
void FillResponse(TResponse& AResponse, unsigned AStatus, std::string AContentType, std::string ABody) {
    AResponse.result(AStatus);
    AResponse.set(http::field::content_type, std::move(AContentType));
    AResponse.set(http::field::cache_control, "no-store");
    AResponse.set("X-Content-Type-Options", "nosniff");
    AResponse.body() = std::move(ABody);
}

// An answer of the server's own (an error), with the reason phrase as its text.
void FillPlain(TResponse& AResponse, http::status AStatus) {
    FillResponse(AResponse, static_cast<unsigned>(AStatus), "text/plain; charset=utf-8",
                 std::string(http::obsolete_reason(AStatus)) + "\n");
    AResponse.prepare_payload();
}

// Content-Length, Transfer-Encoding and Connection frame the message: they are the server's.
bool IsFramingField(const std::string& AName) {
    return beast::iequals(AName, "Content-Length") || beast::iequals(AName, "Transfer-Encoding") ||
           beast::iequals(AName, "Connection");
}

bool HasLineBreak(const std::string& AText) {
    return AText.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

class THttpServer::TImpl {
public:
    TImpl(const std::string& AAddress, uint16_t APort, THandler AHandler, TLimits ALimits);
    ~TImpl();
    TImpl(const TImpl&) = delete;
    TImpl& operator=(const TImpl&) = delete;

    uint16_t Port() const { return FPort; }

private:
    class TConnection;

    void Accept();
    void OnAccepted(const TErrorCode& AError, tcp::socket ASocket);
    void AcceptLater();
    void Opened(TConnection* AConnection);
    void Closed(TConnection* AConnection);
    void Run();

    THandler FHandler;
    TLimits FLimits;
    asio::io_context FIo{1};
    tcp::acceptor FAcceptor{FIo};
    asio::steady_timer FAcceptRetry{FIo};
    // The open connections, at most FLimits.MaxConnections; each one owns itself (its pending
    // operations hold it) and leaves this list when it goes.
    std::vector<TConnection*> FConnections;
    // An accept, or the wait before one, is pending.
    bool FAccepting = false;
    bool FStopping = false;
    uint16_t FPort = 0;
    std::thread FThread;
};

// One client's connection: reads a request's header, answers, and reads the next one while the
// client keeps the connection, up to the limit of requests; it ends by shutting its side and
// reading what the client still sends until the client closes (or the read time-out), so that
// the last answer is not lost to a reset by unread data.
class THttpServer::TImpl::TConnection : public std::enable_shared_from_this<TConnection> {
public:
    TConnection(TImpl& AServer, tcp::socket ASocket)
        : FServer(AServer),
          FSocket(std::move(ASocket)),
          FDeadline(FSocket.get_executor()),
          FBuffer(std::max<size_t>(AServer.FLimits.MaxHeaderBytes, 1) + BufferSlack) {
        FServer.Opened(this);
    }
    ~TConnection() { FServer.Closed(this); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    void Start() { ReadRequest(); }

    // Ends every pending operation of the connection, which then goes. A close alone does not
    // end a pending send under every Winsock (Wine's), a cancel does.
    void Close() {
        TErrorCode ignored;
        FSocket.cancel(ignored);
        FSocket.close(ignored);
        FDeadline.cancel();
    }

private:
    void ReadRequest() {
        FParser.emplace();
        FParser->header_limit(static_cast<std::uint32_t>(
            std::min<size_t>(FServer.FLimits.MaxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
        // A body is never read (a request with one is answered, then the connection ends), so
        // the size it declares is no reason to refuse the request before its method is seen.
        FParser->body_limit(std::numeric_limits<std::uint64_t>::max());
        SetDeadline(FServer.FLimits.ReadTimeout);
        http::async_read_header(FSocket, FBuffer, *FParser,
                                [self = shared_from_this()](const TErrorCode& AError, size_t) { self->OnHeader(AError); });
    }

    void OnHeader(const TErrorCode& AError) {
        // A request read just before the stop is not handed on: the handler's world may be going.
        if (FServer.FStopping) return;
        if (AError == http::error::header_limit || AError == http::error::buffer_overflow) {
            return AnswerError(http::status::request_header_fields_too_large);
        }
        if (AError == http::error::end_of_stream || AError == http::error::partial_message) {
            // The client went away, between requests or in the middle of one.
            return;
        }
        if (AError && AError.category() == HttpErrors()) return AnswerError(http::status::bad_request);
        // A time-out or the server's stop (both close the connection), a reset.
        if (AError) return;

        const auto& request = FParser->get();
        ++FRequests;
        const bool bodyFollows = !FParser->is_done();
        bool keepAlive = request.keep_alive() && !bodyFollows &&
                         FRequests < std::max(FServer.FLimits.MaxRequestsPerConnection, 1u);
        const bool head = request.method() == http::verb::head;
        FResponse = {};
        FResponse.version(request.version());
        const beast::string_view target = request.target();
        if (request.method() != http::verb::get && !head) {
            FillPlain(FResponse, http::status::method_not_allowed);
            FResponse.set(http::field::allow, "GET, HEAD");
        } else if (target.empty() || target.front() != '/') {
            // Absolute-form, authority-form and "*" are for proxies and OPTIONS.
            FillPlain(FResponse, http::status::bad_request);
            keepAlive = false;
        } else {
            const std::string path(target.substr(0, target.find('?')));
            if (!AnswerFromHandler(path)) {
                FResponse = {};
                FResponse.version(request.version());
                FillPlain(FResponse, http::status::internal_server_error);
            }
        }
        // HEAD: the GET's fields, Content-Length included, and no body.
        if (head) FResponse.body().clear();
        Write(keepAlive);
    }

    // False when the handler fails, or answers what cannot be sent.
    bool AnswerFromHandler(const std::string& APath) {
        try {
            THttpResponse answer = FServer.FHandler(APath);
            if (answer.Status < 200 || answer.Status > 599) return false;
            // The handler's own fields, but never one that frames the message or splits it.
            for (auto& [name, value] : answer.Headers) {
                if (IsFramingField(name) || HasLineBreak(name) || HasLineBreak(value)) continue;
                FResponse.set(name, std::move(value));
            }
            // Over them, those that every answer carries.
            FillResponse(FResponse, static_cast<unsigned>(answer.Status), std::move(answer.ContentType),
                         std::move(answer.Body));
            // Refuses a body where the status allows none (1xx, 204, 304).
            FResponse.prepare_payload();
            return true;
        } catch (...) {
            return false;
        }
    }

    // A request that cannot be read: answered, then the connection ends.
    void AnswerError(http::status AStatus) {
        FResponse = {};
        FillPlain(FResponse, AStatus);
        Write(false);
    }

    void Write(bool AKeepAlive) {
        FResponse.keep_alive(AKeepAlive);
        SetDeadline(FServer.FLimits.WriteTimeout);
        http::async_write(FSocket, FResponse,
                          [self = shared_from_this(), AKeepAlive](const TErrorCode& AError, size_t) {
                              if (AError) return;
                              if (AKeepAlive) {
                                  self->ReadRequest();
                              } else {
                                  self->Linger();
                              }
                          });
    }

    // One deadline for everything until the next one: a read of a whole request, a write of a
    // whole answer.
    void SetDeadline(std::chrono::milliseconds ATimeout) {
        FDeadline.expires_after(ATimeout);
        FDeadline.async_wait([weak = weak_from_this()](const TErrorCode& AError) {
            auto self = weak.lock();
            // A wait that had already ended when a later deadline was set is not this one's.
            if (AError || !self || self->FDeadline.expiry() > asio::steady_timer::clock_type::now()) return;
            self->Close();
        });
    }

    void Linger() {
        TErrorCode ignored;
        FSocket.shutdown(tcp::socket::shutdown_send, ignored);
        SetDeadline(FServer.FLimits.ReadTimeout);
        Discard();
    }

    void Discard() {
        FBuffer.clear();
        FSocket.async_read_some(FBuffer.prepare(FBuffer.max_size()),
                                [self = shared_from_this()](const TErrorCode& AError, size_t) {
                                    if (!AError) self->Discard();
                                });
    }

    TImpl& FServer;
    tcp::socket FSocket;
    // When the pending read or write ends the connection (not Beast's tcp_stream, whose time-outs
    // only close the socket: see Close).
    asio::steady_timer FDeadline;
    beast::flat_buffer FBuffer;
    std::optional<http::request_parser<http::empty_body>> FParser;
    TResponse FResponse;
    unsigned FRequests = 0;
};

THttpServer::TImpl::TImpl(const std::string& AAddress, uint16_t APort, THandler AHandler, TLimits ALimits)
    : FHandler(std::move(AHandler)), FLimits(ALimits) {
    TErrorCode error;
    const asio::ip::address address = asio::ip::make_address(AAddress, error);
    if (!error) {
        const tcp::endpoint endpoint(address, APort);
        FAcceptor.open(endpoint.protocol(), error);
        if (!error) {
            if (const int code = ReserveAddress(static_cast<std::uintptr_t>(FAcceptor.native_handle()))) {
                error = TErrorCode(code, asio::error::get_system_category());
            }
        }
        if (!error) FAcceptor.bind(endpoint, error);
        if (!error) FAcceptor.listen(ListenBacklog, error);
    }
    if (error) {
        throw Exception("Server di stato non avviato su " + EndpointText(AAddress, APort) + ": " + ReasonOf(error));
    }
    FPort = FAcceptor.local_endpoint().port();
    Accept();
    FThread = std::thread([this] { Run(); });
}

THttpServer::TImpl::~TImpl() {
    asio::post(FIo, [this] {
        FStopping = true;
        TErrorCode ignored;
        FAcceptor.close(ignored);
        FAcceptRetry.cancel();
        // Each connection's pending operation ends at once, and with it the connection.
        for (TConnection* connection : FConnections) connection->Close();
    });
    // Run returns when no operation is left.
    FThread.join();
}

void THttpServer::TImpl::Run() {
    for (;;) {
        try {
            FIo.run();
            return;
        } catch (...) {
            // One connection's failure (no memory) ends only that connection's chain of work.
        }
    }
}

void THttpServer::TImpl::Accept() {
    FAccepting = true;
    FAcceptor.async_accept([this](const TErrorCode& AError, tcp::socket ASocket) { OnAccepted(AError, std::move(ASocket)); });
}

void THttpServer::TImpl::OnAccepted(const TErrorCode& AError, tcp::socket ASocket) {
    FAccepting = false;
    if (FStopping) return;
    bool failed = static_cast<bool>(AError);
    if (!failed) {
        try {
            std::make_shared<TConnection>(*this, std::move(ASocket))->Start();
        } catch (...) {
            failed = true;
        }
    }
    // A connection that failed to start may have started an accept on its way out.
    if (FAccepting) return;
    if (failed) {
        AcceptLater();
    } else if (FConnections.size() < std::max<size_t>(FLimits.MaxConnections, 1)) {
        Accept();
    }
}

void THttpServer::TImpl::AcceptLater() {
    FAccepting = true;
    FAcceptRetry.expires_after(AcceptRetryDelay);
    FAcceptRetry.async_wait([this](const TErrorCode& AError) {
        FAccepting = false;
        if (!AError && !FStopping) Accept();
    });
}

void THttpServer::TImpl::Opened(TConnection* AConnection) {
    FConnections.push_back(AConnection);
}

void THttpServer::TImpl::Closed(TConnection* AConnection) {
    FConnections.erase(std::find(FConnections.begin(), FConnections.end(), AConnection));
    // The limit had stopped the accepting: a place is free again.
    if (!FAccepting && !FStopping) Accept();
}

THttpServer::THttpServer(const std::string& AAddress, uint16_t APort, THandler AHandler, TLimits ALimits)
    : FImpl(std::make_unique<TImpl>(AAddress, APort, std::move(AHandler), ALimits)) {}

THttpServer::~THttpServer() = default;

uint16_t THttpServer::Port() const {
    return FImpl->Port();
}

}  // namespace sarvonite

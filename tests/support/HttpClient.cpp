// Boost.Beast's client side, asynchronous on an io_context of its own so that one deadline covers
// the connection, the request and the whole answer (Beast's stream times only asynchronous
// operations).

// Boost 1.74's Asio uses std::exchange without including <utility> (GCC 12, C++20).
#include <utility>

#include "support/HttpClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace sarvonite::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TErrorCode = boost::system::error_code;

namespace {

constexpr std::chrono::seconds Deadline{10};

std::string Lower(std::string AText) {
    std::transform(AText.begin(), AText.end(), AText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return AText;
}

}  // namespace

THttpAnswer HttpRequest(const std::string& AHost, uint16_t APort, const std::string& AMethod, const std::string& ATarget) {
    const std::string where = AMethod + " " + ATarget + " on " + AHost + ":" + std::to_string(APort);
    TErrorCode error;
    const asio::ip::address address = asio::ip::make_address(AHost, error);
    if (error) throw std::runtime_error(where + ": " + error.message());

    http::request<http::empty_body> request;
    request.method_string(AMethod);
    request.target(ATarget);
    request.version(11);
    request.set(http::field::host, AHost + ":" + std::to_string(APort));
    request.keep_alive(false);

    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The answer to HEAD has the GET's Content-Length, and no body.
    parser.skip(AMethod == "HEAD");
    // One deadline for all of it.
    stream.expires_after(Deadline);
    stream.async_connect(tcp::endpoint(address, APort), [&](const TErrorCode& AConnected) {
        if (AConnected) {
            error = AConnected;
            return;
        }
        http::async_write(stream, request, [&](const TErrorCode& AWritten, size_t) {
            if (AWritten) {
                error = AWritten;
                return;
            }
            http::async_read(stream, buffer, parser, [&](const TErrorCode& ARead, size_t) { error = ARead; });
        });
    });
    io.run();
    if (error) throw std::runtime_error(where + ": " + error.message());

    const auto& response = parser.get();
    THttpAnswer answer;
    answer.Status = static_cast<int>(response.result_int());
    for (const auto& field : response) {
        std::string& value = answer.Headers[Lower(std::string(field.name_string()))];
        // A field given more than once reads as one list, the way HTTP combines them.
        if (!value.empty()) value += ", ";
        value += std::string(field.value());
    }
    answer.Body = response.body();
    return answer;
}

}  // namespace sarvonite::test

#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sarvonite::test {

// One answer of an HTTP server, as a client sees it.
struct THttpAnswer {
    int Status = 0;
    std::map<std::string, std::string> Headers;  // by lower-case name
    std::string Body;
};

// Sends one request (AMethod, ATarget, no body) to AHost:APort over a connection of its own and
// reads the whole answer; raises std::runtime_error when the connection fails.
THttpAnswer HttpRequest(const std::string& AHost, uint16_t APort, const std::string& AMethod, const std::string& ATarget);
inline THttpAnswer HttpGet(uint16_t APort, const std::string& ATarget) {
    return HttpRequest("127.0.0.1", APort, "GET", ATarget);
}

}  // namespace sarvonite::test

#pragma once

#include <memory>
#include <string>

#include "platform/HttpServer.h"
#include "publication/ServiceStatus.h"

namespace sarvonite {

// The status server that the settings ask for: the [CONFIG] key "Porta Stato" names its TCP port
// (none: no server, nothing listens), "Indirizzo Stato" the address it binds (127.0.0.1 unless
// told otherwise: only this machine's programs, a reverse proxy or a monitor on it, see the
// service's state). It answers from ABoard's snapshots.
class TStatusServer {
public:
    static constexpr const char* PortKey = "Porta Stato";
    static constexpr const char* AddressKey = "Indirizzo Stato";
    static constexpr const char* DefaultAddress = "127.0.0.1";

    // Starts the server of the settings file AIniFile, if it asks for one; ALine says where it
    // serves, or why it could not start. A server that cannot start never stops the service.
    static std::unique_ptr<THttpServer> Start(const std::string& AIniFile, const TStatusBoard& ABoard,
                                              std::string& ALine);
};

}  // namespace sarvonite

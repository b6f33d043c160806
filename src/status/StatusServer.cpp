/*
 * Reads port and address from the settings file, checks them and starts an HTTP server whose
 * handler answers from the board. A null result with an empty line means that no server was asked
 * for; a null result with text means that it could not start. The handler keeps a reference to the
 * board, so the board has to outlive the server.
 */
#include "status/StatusServer.h"

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "publication/PublicationEnv.h"
#include "status/StatusPages.h"

namespace sarvonite {

std::unique_ptr<THttpServer> TStatusServer::Start(const std::string& AIniFile, const TStatusBoard& ABoard,
                                                  std::string& ALine) {
    ALine.clear();
    if (!FileExists(AIniFile)) return nullptr;
    TIniFile ini(AIniFile);
    const std::string port = Trim(ini.ReadString("CONFIG", PortKey, ""));
    if (port.empty()) return nullptr;
    std::string address = Trim(ini.ReadString("CONFIG", AddressKey, ""));
    if (address.empty()) address = DefaultAddress;
    // Checked before the conversion so that std::stol cannot throw: "99999" converts and fails the
    // range below, "+80" becomes 0 and fails there too.
    const bool digits = port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    const long number = digits ? std::stol(port) : 0;
    if (number < 1 || number > 65535) {
        ALine = std::string("Server di stato non avviato: valore non valido per \"") + PortKey + "\": " + port;
        return nullptr;
    }
    try {
        // The request's thread reads the last snapshot and nothing else of the service.
        auto server = std::make_unique<THttpServer>(address, static_cast<uint16_t>(number), [&ABoard](const std::string& APath) {
            const auto status = ABoard.Read();
            return StatusResponse(APath, status.get(), SystemClock().Now());
        });
        // An IPv6 address needs brackets in a URL to keep its colons apart from the port: ::1
        // becomes [::1].
        const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
        ALine = "Stato del servizio su http://" + host + ":" + std::to_string(server->Port()) + "/";
        return server;
    } catch (const Exception& e) {
        ALine = e.Message();
        return nullptr;
    }
}

}  // namespace sarvonite

#include "database/IBXPrivate.h"
#include "platform/Text.h"

namespace sarvonite::ibx {

bool Failed(const ISC_STATUS* AStatus) { return AStatus[0] == 1 && AStatus[1] > 0; }

namespace {

// Any of the codes of the vector tells that the connection itself is gone.
bool ConnectionLost(const ISC_STATUS* AStatus) {
    static constexpr ISC_STATUS Codes[] = {isc_network_error, isc_net_read_err,   isc_net_write_err,
                                           isc_lost_db_connection, isc_conn_lost, isc_shutdown,
                                           isc_att_shutdown,  isc_shutdown_timeout};
    for (const ISC_STATUS* item = AStatus; *item != isc_arg_end;) {
        if (item[0] == isc_arg_gds) {
            for (ISC_STATUS code : Codes) {
                if (item[1] == code) return true;
            }
        }
        item += item[0] == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

}  // namespace

EIBInterBaseError MakeError(const ISC_STATUS* AStatus) {
    std::string message;
    char line[1024];
    const ISC_STATUS* vector = AStatus;
    while (FbClient().fb_interpret(line, sizeof line, &vector) > 0) {
        if (!message.empty()) message += "\r\n";
        // The client's texts, file names among them, are in the system's code page.
        message += FromSystemCodePage(line);
    }
    return EIBInterBaseError(message, FbClient().isc_sqlcode(AStatus), AStatus[1], ConnectionLost(AStatus));
}

void Check(const ISC_STATUS* AStatus) {
    if (Failed(AStatus)) throw MakeError(AStatus);
}

}  // namespace sarvonite::ibx

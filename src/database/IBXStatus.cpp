#include "database/IBXPrivate.h"

namespace sarvonite::ibx {

bool Failed(const ISC_STATUS* AStatus) { return AStatus[0] == 1 && AStatus[1] > 0; }

EIBInterBaseError MakeError(const ISC_STATUS* AStatus) {
    std::string message;
    char line[1024];
    const ISC_STATUS* vector = AStatus;
    while (fb_interpret(line, sizeof line, &vector) > 0) {
        if (!message.empty()) message += "\r\n";
        message += line;
    }
    return EIBInterBaseError(message, isc_sqlcode(AStatus), AStatus[1]);
}

void Check(const ISC_STATUS* AStatus) {
    if (Failed(AStatus)) throw MakeError(AStatus);
}

}  // namespace sarvonite::ibx

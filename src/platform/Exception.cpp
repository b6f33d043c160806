/*
 * Composes the message texts of failed system calls from their codes, and reads a class name and
 * message back from a caught failure, telling this hierarchy from other standard exceptions at run
 * time.
 */
#include "platform/Exception.h"

#include "platform/SystemError.h"

namespace sarvonite {

std::string ClassNameOf(const std::exception& AError) {
    // The pointer form of dynamic_cast gives null for a foreign exception, where the reference
    // form would throw std::bad_cast.
    const auto* failure = dynamic_cast<const Exception*>(&AError);
    return failure ? failure->ClassName() : "Exception";
}

std::string MessageOf(const std::exception& AError) {
    const auto* failure = dynamic_cast<const Exception*>(&AError);
    return failure ? failure->Message() : AError.what();
}

EOSError EOSError::FromCode(int AErrorCode, const std::string& AOperation, const std::string& AInsert) {
    std::string message =
        "System Error.  Code: " + std::to_string(AErrorCode) + ".\r\n" + SystemErrorText(AErrorCode, AInsert);
    if (!AOperation.empty()) message += " (" + AOperation + ")";
    return EOSError(AErrorCode, message);
}

EInOutError EInOutError::FromCode(int AErrorCode) {
    return EInOutError(AErrorCode, "I/O error " + std::to_string(AErrorCode));
}

}  // namespace sarvonite

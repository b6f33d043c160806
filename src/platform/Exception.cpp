#include "platform/Exception.h"

#include <cstring>

namespace sarvonite {

namespace {

std::string SystemErrorText(int AErrorCode) {
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(AErrorCode, buffer, sizeof buffer);
    return text;
}

}  // namespace

std::string ClassNameOf(const std::exception& AError) {
    const auto* failure = dynamic_cast<const Exception*>(&AError);
    return failure ? failure->ClassName() : "Exception";
}

std::string MessageOf(const std::exception& AError) {
    const auto* failure = dynamic_cast<const Exception*>(&AError);
    return failure ? failure->Message() : AError.what();
}

EOSError EOSError::FromCode(int AErrorCode, const std::string& AOperation) {
    std::string message = "System Error.  Code: " + std::to_string(AErrorCode) + ".\r\n" + SystemErrorText(AErrorCode);
    if (!AOperation.empty()) message += " (" + AOperation + ")";
    return EOSError(AErrorCode, message);
}

}  // namespace sarvonite

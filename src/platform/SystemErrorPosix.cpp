// strerror_r, the thread-safe form.

#include <cstring>

#include "platform/SystemError.h"

namespace sarvonite {

// strerror's texts have no placeholders.
std::string SystemErrorText(int AErrorCode, const std::string&) {
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(AErrorCode, buffer, sizeof buffer);
    return text;
}

}  // namespace sarvonite

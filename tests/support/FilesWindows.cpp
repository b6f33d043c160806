#include <windows.h>

#include "platform/WindowsText.h"
#include "support/Files.h"

namespace sarvonite::test {

// The runtime's stat keeps whole seconds only.
double LastWritten(const std::string& APath) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Utf8ToWide(APath).c_str(), GetFileExInfoStandard, &data)) return 0;
    const ULONGLONG ticks = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                            data.ftLastWriteTime.dwLowDateTime;
    // 100 ns ticks since 1601.
    return static_cast<double>(ticks) / 1e7 - 11644473600.0;
}

}  // namespace sarvonite::test

// A folder of a random name under GetTempPathW's folder, made by CreateDirectoryW, which fails
// when the name is taken.

#include <windows.h>

#include <filesystem>
#include <random>
#include <stdexcept>

#include "platform/WindowsText.h"
#include "support/TempDir.h"

namespace sarvonite::test {

TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring path = std::wstring(base, length) + L"sarvonite-" + std::to_wstring(random() % 1000000000u);
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            FPath = WideToUtf8(path) + "\\";
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("CreateDirectoryW failed");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Utf8ToWide(FPath), ignored);
}

}  // namespace sarvonite::test

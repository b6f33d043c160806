// GetModuleFileNameW, grown until the name fits; GetFileAttributesW, and for a link (a reparse
// point, whose own attributes GetFileAttributesW gives) the attributes of what it leads to,
// read from a handle that CreateFileW opened through it.

#include <windows.h>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/WindowsModule.h"
#include "platform/WindowsText.h"

namespace sarvonite {

const char PathDelim = '\\';

std::string ModuleFileName(HMODULE AModule) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(AModule, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) throw EOSError::FromCode(static_cast<int>(GetLastError()), "GetModuleFileNameW");
        // A name that fills the buffer may have been cut.
        if (length < buffer.size()) return WideToUtf8(buffer.substr(0, length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string GetExecutableFileName() { return ModuleFileName(nullptr); }

void CheckReadable(const std::string& AFileName) {
    HANDLE file = CreateFileW(Utf8ToWide(AFileName).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw EOSError::FromCode(static_cast<int>(GetLastError()), "", AFileName);
    CloseHandle(file);
}

bool FileExists(const std::string& AFileName) {
    const std::wstring name = Utf8ToWide(AFileName);
    if (name.empty()) return false;
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // No access is asked for, so a file that may not be read still counts; backup semantics
    // let a folder be opened too. A dangling link fails to open.
    HANDLE target = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool read = GetFileInformationByHandle(target, &information) != 0;
    CloseHandle(target);
    return read && !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

void WriteAll(std::intptr_t AFile, const std::string& ABytes) {
    const char* data = ABytes.data();
    size_t left = ABytes.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(AFile), data, static_cast<DWORD>(left), &written, nullptr)) {
            throw EInOutError::FromCode(static_cast<int>(GetLastError()));
        }
        data += written;
        left -= written;
    }
}

// Windows' handles have no such limit for a process.
std::string RaiseOpenFileLimit() { return ""; }

}  // namespace sarvonite

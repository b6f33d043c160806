// CreateFileW with FILE_APPEND_DATA, written through to the disk; shared for reading, so that
// the log can be read while the service runs, and for deleting, so that it can be renamed while
// open (MoveFileExW, replacing the older file).

#include <windows.h>

#include <cstdio>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/LogFile.h"
#include "platform/WindowsText.h"

namespace sarvonite {

namespace {

[[noreturn]] void RaiseLastError() { throw EInOutError::FromCode(static_cast<int>(GetLastError())); }

}  // namespace

void* TLogFile::OpenHandle() const {
    HANDLE file = CreateFileW(Utf8ToWide(FFileName).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file == INVALID_HANDLE_VALUE) RaiseLastError();
    return file;
}

void TLogFile::CloseHandle(void* AHandle) const {
    if (AHandle) ::CloseHandle(AHandle);
}

void TLogFile::Write(const std::string& ABytes) { WriteAll(reinterpret_cast<std::intptr_t>(FHandle), ABytes); }

unsigned long long TLogFile::Size() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(FHandle, &size)) RaiseLastError();
    return static_cast<unsigned long long>(size.QuadPart);
}

void TLogFile::Rename(const std::string& ANewName) {
    if (!MoveFileExW(Utf8ToWide(FFileName).c_str(), Utf8ToWide(ANewName).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        RaiseLastError();
    }
}

std::string LocalTimeStamp() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay,
                  local.wHour, local.wMinute, local.wSecond);
    return text;
}

}  // namespace sarvonite

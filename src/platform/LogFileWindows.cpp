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

namespace {

std::string StampOf(const SYSTEMTIME& ALocal, char ASeparator) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u%c%02u:%02u:%02u", ALocal.wYear, ALocal.wMonth, ALocal.wDay,
                  ASeparator, ALocal.wHour, ALocal.wMinute, ALocal.wSecond);
    return text;
}

// The local time of AWhen by the time zone's rules for that date, and its offset from UTC in
// minutes. FILETIME counts 100 ns from 1601.
SYSTEMTIME LocalOf(std::chrono::system_clock::time_point AWhen, long long& AOffsetMinutes) {
    const long long ticks = std::chrono::duration_cast<std::chrono::seconds>(AWhen.time_since_epoch()).count() *
                                10000000LL + 116444736000000000LL;
    ULARGE_INTEGER utcTicks;
    utcTicks.QuadPart = static_cast<unsigned long long>(ticks);
    FILETIME utcFile{utcTicks.LowPart, utcTicks.HighPart};
    SYSTEMTIME utc;
    SYSTEMTIME local;
    FILETIME localFile;
    if (!FileTimeToSystemTime(&utcFile, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !SystemTimeToFileTime(&local, &localFile)) {
        GetLocalTime(&local);
        AOffsetMinutes = 0;
        return local;
    }
    ULARGE_INTEGER localTicks;
    localTicks.LowPart = localFile.dwLowDateTime;
    localTicks.HighPart = localFile.dwHighDateTime;
    AOffsetMinutes = (static_cast<long long>(localTicks.QuadPart) - ticks) / 600000000LL;
    return local;
}

}  // namespace

std::string LocalTimeStamp() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    return StampOf(local, ' ');
}

std::string LocalTimeStamp(std::chrono::system_clock::time_point AWhen) {
    long long offset = 0;
    return StampOf(LocalOf(AWhen, offset), ' ');
}

std::string LocalIsoTime(std::chrono::system_clock::time_point AWhen) {
    long long offset = 0;
    std::string text = StampOf(LocalOf(AWhen, offset), 'T');
    const long long minutes = offset < 0 ? -offset : offset;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text + zone;
}

}  // namespace sarvonite

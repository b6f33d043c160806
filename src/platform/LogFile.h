#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace sarvonite {

// A file that lines are appended to, of bounded size: once it holds ALimit bytes or more, the
// next write first makes it the older file (OlderFileName, which it replaces) and begins a new
// one, so that the two together never grow much beyond twice the limit. Each write goes to the
// file system before Append returns, written through to the disk, so that a crash of the
// program or of the machine loses no line already written. Failures raise EInOutError with the
// system's code.
//
// A rotation that fails (the older file held open by a reader that does not share it, a name
// that cannot be taken, a new file that cannot be opened) never stops the lines: they go on to
// the file that is open, beyond the bound, and the rotation is tried again RetryPause later.
class TLogFile {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds RetryPause{60};

    // Opens AFileName for appending, creating it when it is missing.
    TLogFile(const std::string& AFileName, unsigned long long ALimit, TClock AClock = std::chrono::steady_clock::now);
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    void Append(const std::string& ABytes);
    // A line to say, once when the rotation begins to fail and once when it works again;
    // empty otherwise.
    std::string TakeNotice();

    // "Sarvonite.log" gives "Sarvonite.1.log"; a name without an extension gets ".1".
    static std::string OlderFileName(const std::string& AFileName);

private:
    // The handle of AFileName opened for appending, created when missing.
    void* OpenHandle() const;
    void CloseHandle(void* AHandle) const;
    // The whole of ABytes at the file's end.
    void Write(const std::string& ABytes);
    unsigned long long Size() const;
    // The open file takes the name ANewName, replacing any file of that name.
    void Rename(const std::string& ANewName);
    // The older file made, then a new one opened; on failure, what is open stays.
    void Rotate();

    std::string FFileName;
    unsigned long long FLimit;
    TClock FClock;
    void* FHandle = nullptr;  // the system's handle (Windows) or descriptor + 1 (Linux)
    // The open file has already become the older one; only the new one is still to open.
    bool FRenamed = false;
    bool FFailing = false;
    std::chrono::steady_clock::time_point FNextTry{};
    std::string FNotice;
};

// The local date and time now: "yyyy-mm-dd hh:mm:ss".
std::string LocalTimeStamp();
// The same of AWhen.
std::string LocalTimeStamp(std::chrono::system_clock::time_point AWhen);
// The local date and time of AWhen in ISO 8601, with the offset from UTC then in force:
// "yyyy-mm-ddThh:mm:ss+hh:mm".
std::string LocalIsoTime(std::chrono::system_clock::time_point AWhen);

}  // namespace sarvonite

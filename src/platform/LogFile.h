#pragma once

#include <string>

namespace sarvonite {

// A file that lines are appended to, of bounded size: once it holds ALimit bytes or more, the
// next write first makes it the older file (OlderFileName, which it replaces) and begins a new
// one, so that the two together never grow much beyond twice the limit. Each write goes to the
// file system before Append returns, written through to the disk, so that a crash of the
// program or of the machine loses no line already written. Failures raise EInOutError with the
// system's code.
class TLogFile {
public:
    // Opens AFileName for appending, creating it when it is missing.
    TLogFile(const std::string& AFileName, unsigned long long ALimit);
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    void Append(const std::string& ABytes);

    // "Sarvonite.log" gives "Sarvonite.1.log"; a name without an extension gets ".1".
    static std::string OlderFileName(const std::string& AFileName);

private:
    void Open();
    void Close();
    // The whole of ABytes at the file's end.
    void Write(const std::string& ABytes);
    unsigned long long Size() const;
    // The file takes the name ANewName, replacing any file of that name, and a new, empty one
    // takes its place.
    void MoveTo(const std::string& ANewName);

    std::string FFileName;
    unsigned long long FLimit;
    void* FHandle = nullptr;  // the system's handle (Windows) or descriptor + 1 (Linux)
};

// The local date and time now: "yyyy-mm-dd hh:mm:ss".
std::string LocalTimeStamp();

}  // namespace sarvonite

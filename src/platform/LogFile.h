#pragma once

#include <string>

namespace sarvonite {

// A file that lines are appended to. Each write goes to the file system before Append returns,
// written through to the disk, so that a crash of the program or of the machine loses no line
// already written. Failures raise EInOutError with the system's code.
class TLogFile {
public:
    // Opens AFileName for appending, creating it when it is missing.
    explicit TLogFile(const std::string& AFileName);
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    void Append(const std::string& ABytes);
    unsigned long long Size() const;
    // The file takes the name ANewName, replacing any file of that name, and a new, empty one
    // takes its place.
    void MoveTo(const std::string& ANewName);

private:
    void Open();
    void Close();

    std::string FFileName;
    void* FHandle = nullptr;  // the system's handle (Windows) or descriptor + 1 (Linux)
};

// The local date and time now: "yyyy-mm-dd hh:mm:ss".
std::string LocalTimeStamp();

}  // namespace sarvonite

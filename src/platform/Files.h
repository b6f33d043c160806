#pragma once

#include <cstdint>
#include <string>

namespace sarvonite {

// The platform's path separator ('/' or '\\'), used to locate files beside the executable or
// a database.
extern const char PathDelim;

// Full path of the running executable, as the operating system reports it.
std::string GetExecutableFileName();

// True when AFileName names a regular file (not a folder, a FIFO or a device); links are followed.
bool FileExists(const std::string& AFileName);

// Raises EOSError, with the system's reason, when AFileName cannot be opened for reading.
void CheckReadable(const std::string& AFileName);

// Writes the whole of ABytes to an open file of the system's (a descriptor on Linux, a HANDLE
// on Windows), going on after a partial or interrupted write. Raises EInOutError with the
// system's code.
void WriteAll(std::intptr_t AFile, const std::string& ABytes);

// Lets the process hold as many open files as the system allows it (Linux: the soft limit
// raised to the hard one): each embedded archive holds three, a served one a socket. Gives why
// it could not, with the limit that stays; empty when it could or had nothing to do.
std::string RaiseOpenFileLimit();

// The folder part of a path by the platform's separator, separator included; empty without one.
std::string ExtractFilePath(const std::string& AFileName);

}  // namespace sarvonite

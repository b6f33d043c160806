#pragma once

#include <string>

namespace sarvonite {

// The platform's path separator, used to locate files beside the executable or a database.
#ifdef _WIN32
inline constexpr char PathDelim = '\\';
#else
inline constexpr char PathDelim = '/';
#endif

// Full path of the running executable, as the operating system reports it.
std::string GetExecutableFileName();

// True when AFileName names something that is not a folder; links are followed.
bool FileExists(const std::string& AFileName);

// The folder part of a path by the platform's separator, separator included; empty without one.
std::string ExtractFilePath(const std::string& AFileName);

}  // namespace sarvonite

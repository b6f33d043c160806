#include "platform/LogFile.h"

namespace sarvonite {

void TLogFile::Append(const std::string& ABytes) {
    if (Size() >= FLimit) MoveTo(OlderFileName(FFileName));
    Write(ABytes);
}

std::string TLogFile::OlderFileName(const std::string& AFileName) {
    const size_t folder = AFileName.find_last_of("/\\");
    const size_t dot = AFileName.rfind('.');
    const bool extension = dot != std::string::npos && (folder == std::string::npos ? dot > 0 : dot > folder + 1);
    if (!extension) return AFileName + ".1";
    return AFileName.substr(0, dot) + ".1" + AFileName.substr(dot);
}

}  // namespace sarvonite

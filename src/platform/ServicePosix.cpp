// A Linux service is an ordinary process under systemd: it stops on SIGTERM (Signals.h).

#include "platform/Service.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/Exception.h"
#include "platform/Files.h"

namespace sarvonite {

bool TService::Run(const std::string&, const std::function<int()>&) { return false; }

void TService::Running() {}

void TService::Stopping(std::chrono::milliseconds) {}

std::string TService::DataFolder(const std::string&) { return ExtractFilePath(GetExecutableFileName()); }

void MakeFolder(const std::string& AFolder) {
    if (mkdir(AFolder.c_str(), 0755) != 0 && errno != EEXIST) throw EOSError::FromCode(errno, "mkdir", AFolder);
}

}  // namespace sarvonite

// The C runtime's descriptors: _dup2 onto descriptor 1 (2) also makes its handle the process's
// standard output (error) handle (SetStdHandle), which Console and CreateProcessW use; closing
// the descriptor clears that handle.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

#include "platform/WindowsText.h"
#include "support/Stdout.h"

namespace sarvonite::test {

void ScopedStdout::ToFile(const std::string& APath) {
    FPath = APath;
    int file = _wopen(Utf8ToWide(APath).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE);
    if (file < 0) throw std::runtime_error("cannot write " + APath);
    try {
        ToDescriptor(file);
    } catch (...) {
        _close(file);
        throw;
    }
    _close(file);
}

void ScopedStdout::ToDescriptor(int ADescriptor) {
    std::fflush(FStream == 1 ? stdout : stderr);
    FSaved = _dup(FStream);
    if (FSaved < 0) throw std::runtime_error("cannot keep standard output");
    if ((ADescriptor == Closed ? _close(FStream) : _dup2(ADescriptor, FStream)) < 0) {
        _close(FSaved);
        throw std::runtime_error("cannot redirect standard output");
    }
}

ScopedStdout::~ScopedStdout() {
    // What is still buffered belongs where it was sent; a closed output would lose it.
    if (_get_osfhandle(FStream) != -1) std::fflush(FStream == 1 ? stdout : stderr);
    _dup2(FSaved, FStream);
    _close(FSaved);
}

}  // namespace sarvonite::test

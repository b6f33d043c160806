/*
 * Rotates the log between writes: Append tests the size already reached, so one write is never
 * split across two files. Rotate catches its failures and keeps the progress in FRenamed, the
 * delay in FNextTry and the reported state in FFailing, so that Append can still write to FHandle.
 * TakeNotice empties the notice as it hands it over.
 */
#include "platform/LogFile.h"

#include <utility>

#include "platform/SystemError.h"

namespace sarvonite {

TLogFile::TLogFile(const std::string& AFileName, unsigned long long ALimit, TClock AClock)
    : FFileName(AFileName), FLimit(ALimit), FClock(std::move(AClock)), FHandle(OpenHandle()) {}

TLogFile::~TLogFile() { CloseHandle(FHandle); }

void TLogFile::Append(const std::string& ABytes) {
    if (Size() >= FLimit && FClock() >= FNextTry) Rotate();
    Write(ABytes);
}

void TLogFile::Rotate() {
    const std::string older = OlderFileName(FFileName);
    try {
        // Once renamed, FFileName no longer names the open file; a second rename could replace the
        // one still being written.
        if (!FRenamed) Rename(older);
        FRenamed = true;
        // Opened before the old handle closes, so a throw leaves FHandle usable.
        void* fresh = OpenHandle();
        CloseHandle(FHandle);
        FHandle = fresh;
        FRenamed = false;
    } catch (const std::exception& e) {
        FNextTry = FClock() + RetryPause;
        if (!FFailing) {
            FNotice = "Rotazione del log " + FFileName + " non riuscita: " + WithSystemText(e) +
                      "; le righe continuano in " + (FRenamed ? older : FFileName) + ", nuovo tentativo tra un minuto";
        }
        FFailing = true;
        return;
    }
    if (FFailing) FNotice = "Rotazione del log " + FFileName + " di nuovo riuscita";
    FFailing = false;
}

std::string TLogFile::TakeNotice() { return std::exchange(FNotice, std::string()); }

std::string TLogFile::OlderFileName(const std::string& AFileName) {
    const size_t folder = AFileName.find_last_of("/\\");
    const size_t dot = AFileName.rfind('.');
    // ".log" and "logs.d/app" count as having no extension and become ".log.1" and "logs.d/app.1".
    const bool extension = dot != std::string::npos && (folder == std::string::npos ? dot > 0 : dot > folder + 1);
    if (!extension) return AFileName + ".1";
    return AFileName.substr(0, dot) + ".1" + AFileName.substr(dot);
}

}  // namespace sarvonite

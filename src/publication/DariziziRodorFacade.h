#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/Exception.h"
#include "platform/Process.h"

namespace sarvonite {

enum class TTipoOperazione { toPubblicaFoto, toPubblicaAlbum };

// A run of the publisher tool failed: it could not be started or ended with a non-zero code.
// The message is always the same, whatever the exit code; the code is kept for who counts runs.
class EDariziziRodorException : public Exception {
public:
    explicit EDariziziRodorException(uint32_t AExitCode);
    std::string ClassName() const override { return "EDariziziRodorException"; }
    uint32_t ExitCode() const { return FExitCode; }

private:
    uint32_t FExitCode;
};

// The tool could not be started at all; the system's error says why. Its message is the same.
class EDariziziRodorStartError : public EDariziziRodorException {
public:
    explicit EDariziziRodorStartError(EOSError AReason) : EDariziziRodorException(1), FReason(std::move(AReason)) {}
    std::string ClassName() const override { return "EDariziziRodorStartError"; }
    const EOSError& Reason() const { return FReason; }

private:
    EOSError FReason;
};

// Launcher of the publisher tool "DariziziRodor.exe", which lies beside the executable.
// Holds the arguments of the next run; each Execute prints the command line and waits for the tool.
class TDariziziRodorFacade {
public:
    TDariziziRodorFacade();
    // The tool in AFolder (which ends with a path separator), started by ARunner.
    explicit TDariziziRodorFacade(const std::string& AFolder, TProcessRunner& ARunner = SystemProcesses());

    int32_t Utente() const { return FUtente; }
    void SetUtente(int32_t AValue) { FUtente = AValue; }
    const std::string& Ditta() const { return FDitta; }
    void SetDitta(const std::string& AValue) { FDitta = AValue; }
    TTipoOperazione TipoOperazione() const { return FTipoOperazione; }
    void SetTipoOperazione(TTipoOperazione AValue) { FTipoOperazione = AValue; }
    int32_t Id() const { return FId; }
    void SetId(int32_t AValue) { FId = AValue; }

    // The tool's full path.
    const std::string& FileName() const { return FFileName; }
    // Raises Exception "File %s non trovato" when the tool is not a file.
    void Check() const;
    // Raises EOSError, with the system's reason, when the tool could not be started now.
    void CheckStartable() const;
    // Prints the command line, runs the tool and waits; raises EDariziziRodorException unless it
    // ends with 0, EDariziziRodorStartError when it could not be started.
    void Execute();
    // Prints the command line and starts the tool without waiting; AOnEnd is called, from
    // another thread, once it has ended. Raises EDariziziRodorStartError when it could not be
    // started.
    std::unique_ptr<TProcessRun> Start(std::function<void()> AOnEnd);
    // Waits for a run that Start gave; raises EDariziziRodorException unless it ended with 0.
    static void Finish(TProcessRun& ARun);

    std::string BuildCommandLine() const;
    static std::string CastTipoOperazione(TTipoOperazione AValue);

private:
    std::string FFileName;
    TProcessRunner& FRunner;
    int32_t FUtente = 0;
    std::string FDitta;
    TTipoOperazione FTipoOperazione = TTipoOperazione::toPubblicaFoto;
    int32_t FId = 0;
};

}  // namespace sarvonite

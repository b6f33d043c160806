#include "publication/DariziziRodorFacade.h"

#include "platform/Console.h"
#include "platform/Files.h"

namespace sarvonite {

namespace {

const char* const ToolName = "DariziziRodor.exe";

// The company comes from the user database: quote it when it would not reach the tool as
// exactly one argument. An ordinary company code stays as it is.
std::string DittaArgument(const std::string& ADitta) {
    if (ADitta.empty() || ADitta.find_first_of(" \t\"") != std::string::npos) return QuoteArgument(ADitta);
    return ADitta;
}

}  // namespace

EDariziziRodorException::EDariziziRodorException(uint32_t AExitCode) : Exception("Errore generico"), FExitCode(AExitCode) {}

TDariziziRodorFacade::TDariziziRodorFacade() : TDariziziRodorFacade(ExtractFilePath(GetExecutableFileName())) {}

TDariziziRodorFacade::TDariziziRodorFacade(const std::string& AFolder, TProcessRunner& ARunner)
    : FFileName(AFolder + ToolName), FRunner(ARunner) {}

void TDariziziRodorFacade::Check() const {
    if (!FileExists(FFileName)) throw Exception("File " + FFileName + " non trovato");
}

void TDariziziRodorFacade::CheckStartable() const { FRunner.CheckStartable(FFileName); }

std::string TDariziziRodorFacade::CastTipoOperazione(TTipoOperazione AValue) {
    switch (AValue) {
        case TTipoOperazione::toPubblicaFoto:
            return "PUBBLICAFOTO";
        case TTipoOperazione::toPubblicaAlbum:
            return "PUBBLICAALBUM";
    }
    return "";
}

std::string TDariziziRodorFacade::BuildCommandLine() const {
    return "\"" + FFileName + "\" " + std::to_string(FUtente) + " " + DittaArgument(FDitta) + " " +
           CastTipoOperazione(FTipoOperazione) + " " + std::to_string(FId);
}

void TDariziziRodorFacade::Execute() { Finish(*Start({})); }

std::unique_ptr<TProcessRun> TDariziziRodorFacade::Start(std::function<void()> AOnEnd) {
    const std::string commandLine = BuildCommandLine();
    // Run whether or not the line could be written: the console says what is done, it does not
    // decide it.
    Console::WriteLine(commandLine);
    try {
        return FRunner.Start(commandLine, std::move(AOnEnd));
    } catch (const EOSError& e) {
        throw EDariziziRodorStartError(e);
    }
}

void TDariziziRodorFacade::Finish(TProcessRun& ARun) {
    const uint32_t exitCode = ARun.Wait();
    if (exitCode != 0) throw EDariziziRodorException(exitCode);
}

}  // namespace sarvonite

#include "publication/Publisher.h"

#include "platform/Finally.h"
#include "publication/Say.h"

namespace sarvonite {

TPublisher::TPublisher(const std::string& AToolFolder, TProcessRunner& ARunner) : FExeFacade(AToolFolder, ARunner) {}

bool TPublisher::Publish(int32_t AUtente, const std::string& ADitta, int32_t AId) {
    FExeFacade.SetUtente(AUtente);
    FExeFacade.SetDitta(ADitta);
    FExeFacade.SetTipoOperazione(TTipoOperazione::toPubblicaFoto);
    FExeFacade.SetId(AId);
    FPublishing = true;
    try {
        TryFinally([&] { FExeFacade.Execute(); }, [&] { FPublishing = false; });
    } catch (const EDariziziRodorStartError& e) {
        ToolFailed(e.Reason().ErrorCode());
        return false;
    } catch (...) {
        // A failed run leaves the row pending: it is handed out again at the next pass.
    }
    return true;
}

// Asked before each pass while the tool cannot be started, so that no command line is printed
// for a run that cannot happen.
bool TPublisher::ToolStartable() {
    try {
        FExeFacade.CheckStartable();
    } catch (const EOSError& e) {
        ToolFailed(e.ErrorCode());
        return false;
    }
    FToolFailing = false;
    Say("Strumento " + FExeFacade.FileName() + " di nuovo avviabile");
    return true;
}

void TPublisher::ToolFailed(int AErrorCode) {
    if (FToolFailing && AErrorCode == FToolError) return;
    FToolFailing = true;
    FToolError = AErrorCode;
    SayFailure("Strumento " + FExeFacade.FileName() + " non avviabile: " + Reason(EOSError::FromCode(AErrorCode)));
}

}  // namespace sarvonite

#include "publication/Say.h"

#include "platform/Exception.h"

namespace sarvonite {

namespace {

// The client's message on one line: each line break, CR LF or a lone CR or LF, one blank.
std::string OneLine(const std::string& AText) {
    std::string line;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
        line += AText[i] == '\r' || AText[i] == '\n' ? ' ' : AText[i];
    }
    return line;
}

}  // namespace

void Say(const std::string& ALine, TLineKind AKind) { Console::WriteLine(ALine, AKind); }

void SayFailure(const std::string& ALine) { Say(ALine, TLineKind::Failure); }

std::string Reason(const std::exception& AError) { return ClassNameOf(AError) + ": " + OneLine(MessageOf(AError)); }

std::string Reason(const std::exception_ptr& AFailure) {
    try {
        std::rethrow_exception(AFailure);
    } catch (const std::exception& e) {
        return Reason(e);
    } catch (...) {
        return "Exception: ?";
    }
}

}  // namespace sarvonite

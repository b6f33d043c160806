#include "platform/Console.h"

#include <memory>
#include <mutex>

#include "platform/Exception.h"
#include "platform/LogFile.h"
#include "platform/SystemError.h"

namespace sarvonite {

namespace {

// What the output lock guards.
struct TOutput {
    std::mutex lock;
    bool atLineStart = true;
    std::unique_ptr<TLogFile> log;
    // Texts lost in all, and since the last one written.
    unsigned long long lost = 0;
    unsigned long long lostSinceWritten = 0;
};

TOutput& Output() {
    static TOutput output;
    return output;
}

const char* const LineBreak = "\r\n";

}  // namespace

// Each line of the text in the form of where it goes: the journal's priority, or the log file's
// stamp, first; the text's own line breaks as the lines' ends there.
std::string Console::Format(const std::string& AText, TLineKind AKind, bool AEndLine) {
    TOutput& output = Output();
    const bool journal = !output.log && OutputIsJournal();
    const std::string end = journal ? "\n" : LineBreak;
    std::string text;
    for (size_t at = 0;;) {
        const size_t lineBreak = AText.find(LineBreak, at);
        const std::string part = AText.substr(at, lineBreak == std::string::npos ? std::string::npos : lineBreak - at);
        if (output.atLineStart && (!part.empty() || lineBreak != std::string::npos || AEndLine)) {
            if (journal) text += AKind == TLineKind::Failure ? "<4>" : "<6>";
            if (output.log) text += LocalTimeStamp() + " ";
        }
        text += part;
        output.atLineStart = false;
        if (lineBreak == std::string::npos) break;
        text += end;
        output.atLineStart = true;
        at = lineBreak + 2;
    }
    if (AEndLine) {
        text += end;
        output.atLineStart = true;
    }
    return text;
}

// The text where the lines go; after losses, a line that says how many comes first (ending the
// line left open, if any).
bool Console::Emit(const std::string& AText, TLineKind AKind, bool AEndLine) {
    TOutput& output = Output();
    std::string text;
    if (output.lostSinceWritten > 0) {
        if (!output.atLineStart) text += Format("", TLineKind::Info, true);
        text += Format("Scrittura delle righe ripresa; testi non scritti: " + std::to_string(output.lostSinceWritten),
                       TLineKind::Failure, true);
    }
    text += Format(AText, AKind, AEndLine);
    try {
        if (output.log) {
            output.log->Append(text);
            // What the log has to say of itself (its rotation), on a line of its own.
            const std::string notice = output.atLineStart ? output.log->TakeNotice() : "";
            if (!notice.empty()) output.log->Append(Format(notice, TLineKind::Failure, true));
        } else {
            WriteOut(text);
        }
    } catch (const std::exception& e) {
        if (output.lostSinceWritten == 0) {
            WriteError("Sarvonite: righe non scritte su " + std::string(output.log ? "file di log" : "standard output") +
                       ": " + WithSystemText(e) + "; si continua a pubblicare\n");
        }
        ++output.lost;
        ++output.lostSinceWritten;
        return false;
    }
    output.lostSinceWritten = 0;
    return true;
}

bool Console::Write(const std::string& AText) {
    const std::string text = Printable(AText);
    std::lock_guard<std::mutex> guard(Output().lock);
    return Emit(text, TLineKind::Info, false);
}

bool Console::WriteLine(const std::string& AText, TLineKind AKind) {
    const std::string line = Printable(AText);
    std::lock_guard<std::mutex> guard(Output().lock);
    return Emit(line, AKind, true);
}

unsigned long long Console::Lost() {
    std::lock_guard<std::mutex> guard(Output().lock);
    return Output().lost;
}

void Console::UseLogFile(const std::string& AFileName) {
    auto log = std::make_unique<TLogFile>(AFileName, LogFileLimit);
    std::lock_guard<std::mutex> guard(Output().lock);
    Output().log = std::move(log);
    Output().atLineStart = true;
}

std::string Console::Printable(std::string_view AText) {
    std::string text;
    text.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        const auto byte = static_cast<unsigned char>(AText[i]);
        if (byte == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') {
            text += "\r\n";
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            text += '?';
        } else if (byte == 0xC2 && i + 1 < AText.size() && static_cast<unsigned char>(AText[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(AText[i + 1]) <= 0x9F) {
            text += '?';
            ++i;
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

}  // namespace sarvonite

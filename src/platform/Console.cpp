#include "platform/Console.h"

#include <mutex>

namespace sarvonite {

namespace {

std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

void Console::Write(const std::string& AText) {
    const std::string text = Printable(AText);
    std::lock_guard<std::mutex> guard(OutputLock());
    WriteOut(text);
}

void Console::WriteLine(const std::string& AText) {
    const std::string line = Printable(AText) + "\r\n";
    std::lock_guard<std::mutex> guard(OutputLock());
    WriteOut(line);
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

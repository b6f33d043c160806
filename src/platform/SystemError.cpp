/*
 * Builds readable error messages: WithSystemText adds the system's text to an exception that
 * carries a code and leaves others as they are, while FillInsert settles the placeholders in such
 * a text.
 */
#include "platform/SystemError.h"

#include "platform/Exception.h"

namespace sarvonite {

std::string FillInsert(const std::string& AText, const std::string& AInsert) {
    std::string text;
    for (size_t i = 0; i < AText.size(); ++i) {
        const bool placeholder = AText[i] == '%' && i + 1 < AText.size() && AText[i + 1] >= '1' && AText[i + 1] <= '9';
        if (!placeholder) {
            text += AText[i];
            continue;
        }
        const bool first = AText[i + 1] == '1';
        ++i;
        if (first && !AInsert.empty()) {
            text += AInsert;
        } else if (!text.empty() && text.back() == ' ') {
            // Without an insert, "format for %1." has put "format for " in text by now, and
            // dropping that blank gives "format for."; the blank after a placeholder goes only
            // when none stood before it.
            text.pop_back();
        } else if (i + 1 < AText.size() && AText[i + 1] == ' ') {
            ++i;
        }
    }
    return text;
}

std::string WithSystemText(const std::exception& AError) {
    const auto* coded = dynamic_cast<const ECodedError*>(&AError);
    return MessageOf(AError) + (coded ? " (" + SystemErrorText(coded->ErrorCode()) + ")" : "");
}

}  // namespace sarvonite

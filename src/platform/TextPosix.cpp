// The environment's LC_CTYPE locale, opened once, for the casing rules; C.UTF-8 when the
// environment names none that exists. Text to and from the system is UTF-8 already.

#include <locale.h>
#include <wctype.h>

#include "platform/CaseMapping.h"
#include "platform/Text.h"

namespace sarvonite {

namespace {

locale_t DefaultLocale() {
    static locale_t locale = [] {
        locale_t found = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (!found) found = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return found;
    }();
    return locale;
}

}  // namespace

char32_t UpperCaseCodePoint(char32_t ACode) {
    locale_t locale = DefaultLocale();
    wint_t upper = locale ? towupper_l(static_cast<wint_t>(ACode), locale) : towupper(static_cast<wint_t>(ACode));
    return static_cast<char32_t>(upper);
}

std::string ToSystemCodePage(const std::string& AUtf8) { return AUtf8; }

std::string FromSystemCodePage(const std::string& AText) { return AText; }

}  // namespace sarvonite

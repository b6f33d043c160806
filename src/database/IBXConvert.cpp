/*
 * Converts SQL text, numbers and dates between the forms used by callers and by the client
 * library, keeping no state between calls. The marker rewriter walks the text once, copying
 * unchanged whatever SkipLiteral recognises as quoted text or a comment. Dates travel as a day
 * number and a time of day, and only the text form needs calendar fields, which CivilFromDays
 * works out by arithmetic.
 */
#include "database/IBXConvert.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "database/IBX.h"
#include "platform/Text.h"

namespace sarvonite::ibx {

namespace {

// 1970-01-01 as a Firebird date.
constexpr int32_t UnixEpoch = 40587;
constexpr int64_t MSecsPerDay = 86400000;
constexpr uint32_t TimeUnitsPerSecond = 10000;

// The cast matters: bytes of UTF-8 text above 127 may be negative as char, and isalnum is
// undefined for such values.
bool IsNameStart(char AChar) { return std::isalnum(static_cast<unsigned char>(AChar)) || AChar == '_'; }
bool IsNameChar(char AChar) { return IsNameStart(AChar) || AChar == '$'; }

// Where the quoted text or comment that begins at APos ends (past its closing mark), or APos
// when none begins there. An unclosed one runs to the end of the text.
size_t SkipLiteral(std::string_view AText, size_t APos) {
    // A doubled quote needs no case of its own: 'it''s' is skipped as two adjacent literals, 'it'
    // and 's'.
    const char c = AText[APos];
    const char next = APos + 1 < AText.size() ? AText[APos + 1] : '\0';
    size_t end = APos;
    if (c == '\'' || c == '"') {
        end = AText.find(c, APos + 1);
        if (end != std::string_view::npos) ++end;
    } else if (c == '-' && next == '-') {
        end = AText.find('\n', APos);
    } else if (c == '/' && next == '*') {
        end = AText.find("*/", APos + 2);
        if (end != std::string_view::npos) end += 2;
    }
    return end == std::string_view::npos ? AText.size() : end;
}

int64_t Power10(int AExponent) {
    int64_t result = 1;
    while (AExponent-- > 0) result *= 10;
    return result;
}

// The civil date of a day count from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t ADays, int64_t& AYear, unsigned& AMonth, unsigned& ADay) {
    // Shifts the count to start at 0000-03-01. With years beginning in March the leap day falls
    // last, so month lengths follow one formula. Day 0 becomes 719468: era 4, day 135080 of the
    // era, year 369, day 306 of that year, month index 10, which comes out as 1970-01-01.
    ADays += 719468;
    // An era is 400 years, 146097 days. Division truncates toward zero, so negative counts are
    // shifted first to round down.
    const int64_t era = (ADays >= 0 ? ADays : ADays - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(ADays - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    ADay = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    AMonth = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    AYear = static_cast<int64_t>(yearOfEra) + era * 400 + (AMonth <= 2 ? 1 : 0);
}

}  // namespace

std::string ReplaceNamedParams(std::string_view AText, std::vector<std::string>& ANames) {
    std::string result;
    result.reserve(AText.size());
    for (size_t i = 0; i < AText.size();) {
        const size_t literalEnd = SkipLiteral(AText, i);
        if (literalEnd != i) {
            result.append(AText, i, literalEnd - i);
            i = literalEnd;
        } else if (AText[i] == ':' && i + 1 < AText.size() && IsNameStart(AText[i + 1])) {
            size_t end = i + 1;
            while (end < AText.size() && IsNameChar(AText[end])) ++end;
            std::string name(AText.substr(i + 1, end - i - 1));
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // A repeated name is appended again, so ANames has one entry for each "?" written: "A
            // = :id OR B = :id" gives ID twice. MakeParams merges the duplicates.
            ANames.push_back(std::move(name));
            result += '?';
            i = end;
        } else {
            result += AText[i++];
        }
    }
    return result;
}

std::string ScaledToString(int64_t AValue, int AScale) {
    if (AScale >= 0) return std::to_string(AValue * Power10(AScale));
    // Negating as unsigned keeps the lowest int64_t value defined, since its magnitude does not
    // fit a signed 64-bit integer.
    const uint64_t magnitude = AValue < 0 ? 0 - static_cast<uint64_t>(AValue) : static_cast<uint64_t>(AValue);
    std::string digits = std::to_string(magnitude);
    const auto places = static_cast<size_t>(-AScale);
    // Pads so that at least one digit stays before the point: (5, -2) becomes "005", then "0.05".
    if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, 1, '.');
    if (AValue < 0) digits.insert(digits.begin(), '-');
    return digits;
}

int32_t ParseInteger(const std::string& AText) {
    const std::string text = Trim(AText);
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // An empty text needs its own test, because strtoll then stops at the terminator and would
    // pass as 0. Trailing characters, as in "12x", leave end short of the terminator.
    if (text.empty() || *end != '\0' || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        throw EIBError("'" + text + "' is not a valid integer value");
    }
    return static_cast<int32_t>(parsed);
}

TDateTime FromTimestamp(int32_t ADate, uint32_t ATime) {
    const auto days = static_cast<double>(ADate - DelphiEpoch);
    const double fraction = static_cast<double>(ATime / TimeUnitsPerSecond) / 86400.0;
    // Date 15017 at 06:00 gives day -1 and fraction 0.25, so the fraction is subtracted to reach
    // -1.25.
    return days >= 0 ? days + fraction : days - fraction;
}

Timestamp ToTimestamp(TDateTime AValue) {
    const double whole = std::trunc(AValue);
    auto days = static_cast<int64_t>(whole);
    // Rounding to milliseconds before the seconds are cut off absorbs the error of binary
    // fractions; otherwise a time stored a hair below a full second would lose that second.
    int64_t msecs = std::llround(std::fabs(AValue - whole) * MSecsPerDay);
    if (msecs >= MSecsPerDay) {
        msecs -= MSecsPerDay;
        days += AValue < 0 ? -1 : 1;
    }
    Timestamp result;
    result.date = static_cast<int32_t>(days + DelphiEpoch);
    result.time = static_cast<uint32_t>(msecs / 1000) * TimeUnitsPerSecond;
    return result;
}

std::string TimestampToString(int32_t ADate, uint32_t ATime) {
    int64_t year;
    unsigned month, day;
    CivilFromDays(static_cast<int64_t>(ADate) - UnixEpoch, year, month, day);
    const unsigned seconds = ATime / TimeUnitsPerSecond;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(year), month, day,
                  seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

}  // namespace sarvonite::ibx

#pragma once

// The pure conversions of the client layer: the ":NAME" rewriter, scaled numbers, integer
// parsing and Firebird's date-times on plain integers. No client library is needed here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace sarvonite::ibx {

// ":NAME" markers become "?", outside '...' texts, "..." names, "--" and "/* */" comments;
// the names, upper-cased, are appended to ANames in the order of their markers. A name is
// letters, digits, "_" and "$" after the colon, and begins with a letter, digit or "_".
std::string ReplaceNamedParams(std::string_view AText, std::vector<std::string>& ANames);

// An integer with a decimal scale as text: (1234, -2) gives "12.34".
std::string ScaledToString(int64_t AValue, int AScale);

// A decimal integer (blanks around it allowed) that fits 32 bits; raises EIBError otherwise.
int32_t ParseInteger(const std::string& AText);

// 1899-12-30, the day TDateTime counts from, as a Firebird date.
constexpr int32_t DelphiEpoch = 15018;

// A Firebird date counts days from 1858-11-17; a time counts 1/10000 s from midnight.
struct Timestamp {
    int32_t date = 0;
    uint32_t time = 0;
};

// Negative day counts carry the time of day forward from the date: -1.25 is 1899-12-29 06:00.
TDateTime FromTimestamp(int32_t ADate, uint32_t ATime);
// To the whole second: fractions of a second are dropped.
Timestamp ToTimestamp(TDateTime AValue);
// "YYYY-MM-DD hh:mm:ss".
std::string TimestampToString(int32_t ADate, uint32_t ATime);

}  // namespace sarvonite::ibx

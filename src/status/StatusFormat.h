#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "publication/ServiceStatus.h"

// What the status answers share: times, lengths and names as they show them.
namespace sarvonite::statusformat {

template <class Rep, class Period>
double Seconds(std::chrono::duration<Rep, Period> ADuration) {
    return std::chrono::duration<double>(ADuration).count();
}

// Whole seconds, rounded down.
template <class Rep, class Period>
int64_t WholeSeconds(std::chrono::duration<Rep, Period> ADuration) {
    return std::chrono::floor<std::chrono::seconds>(ADuration).count();
}

// Seconds since 1970 of a time on the worker's clock.
double UnixSeconds(const TServiceStatus& AStatus, TSteadyTime ATime);

// AText with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view AText);

// AText on one line: each run of line ends becomes one blank.
std::string OneLine(std::string_view AText);

// The names scripts and metrics know the states and outcomes by.
const char* StateName(TServiceState AState);
const char* ArchiveStateName(TArchiveState AState);
const char* OutcomeName(TRunOutcome AOutcome);

}  // namespace sarvonite::statusformat

#pragma once

#include <string>

namespace sarvonite {

// The operating system's text for one of its error codes, without a line end. Where the text
// names what failed by a placeholder ("Bad EXE format for %1."), AInsert takes its place.
std::string SystemErrorText(int AErrorCode, const std::string& AInsert = "");

// AText with "%1" replaced by AInsert; without an insert, the placeholder goes with the blank
// that joins it to the text. Other placeholders (%2 to %9) go the same way.
std::string FillInsert(const std::string& AText, const std::string& AInsert);

}  // namespace sarvonite

#pragma once

#include <exception>
#include <string>

namespace sarvonite {

// The operating system's text for one of its error codes, without a line end. Where the text
// names what failed by a placeholder ("Bad EXE format for %1."), AInsert takes its place.
std::string SystemErrorText(int AErrorCode, const std::string& AInsert = "");

// AText with "%1" replaced by AInsert; without an insert, the placeholder goes with the blank
// that joins it to the text. Other placeholders (%2 to %9) go the same way.
std::string FillInsert(const std::string& AText, const std::string& AInsert);

// The failure's message, and for one that carries the system's code, the system's text for it in
// brackets: "I/O error 28 (No space left on device)".
std::string WithSystemText(const std::exception& AError);

}  // namespace sarvonite

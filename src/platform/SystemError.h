#pragma once

#include <string>

namespace sarvonite {

// The operating system's text for one of its error codes, without a line end.
std::string SystemErrorText(int AErrorCode);

}  // namespace sarvonite

#pragma once

#include <windows.h>

#include <string>

namespace sarvonite {

// The full name of the file a loaded module (null: the program) came from, in UTF-8.
std::string ModuleFileName(HMODULE AModule);

}  // namespace sarvonite

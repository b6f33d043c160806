#pragma once

#include <string>

namespace sarvonite {

// Locates the settings file "ParametriTolvane.ini" beside the running executable.
class TParametriIni {
public:
    TParametriIni() = delete;
    static std::string GetIniFile();
};

}  // namespace sarvonite

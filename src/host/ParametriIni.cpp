/*
 * Joins the executable's folder and the file name, without checking existence.
 */
#include "host/ParametriIni.h"

#include "platform/Files.h"

namespace sarvonite {

std::string TParametriIni::GetIniFile() { return ExtractFilePath(GetExecutableFileName()) + "ParametriTolvane.ini"; }

}  // namespace sarvonite

// LoadLibraryW with the UTF-16 name, searched for in the system's usual order; GetProcAddress
// and FreeLibrary. GetLastError's code and text are the system's reason.

#include <windows.h>

#include "platform/DynamicLibrary.h"
#include "platform/Exception.h"
#include "platform/WindowsText.h"

namespace sarvonite {

DynamicLibrary::DynamicLibrary(const std::string& AName) : FName(AName) {
    FHandle = LoadLibraryW(Utf8ToWide(AName).c_str());
    if (!FHandle) throw EOSError::FromCode(static_cast<int>(GetLastError()), "LoadLibraryW " + AName, AName);
}

DynamicLibrary::~DynamicLibrary() {
    if (FHandle) FreeLibrary(static_cast<HMODULE>(FHandle));
}

void* DynamicLibrary::Symbol(const std::string& AName) const {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(FHandle), AName.c_str());
    if (!address) {
        throw EOSError::FromCode(static_cast<int>(GetLastError()), "GetProcAddress " + AName + " in " + FName);
    }
    return reinterpret_cast<void*>(address);
}

}  // namespace sarvonite

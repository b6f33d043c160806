// dlopen and dlsym; dlerror's text is the system's reason.

#include <dlfcn.h>

#include "platform/DynamicLibrary.h"
#include "platform/Exception.h"

namespace sarvonite {

namespace {

std::string LastError() {
    const char* text = dlerror();
    return text ? text : "unknown reason";
}

}  // namespace

DynamicLibrary::DynamicLibrary(const std::string& AName) : FName(AName) {
    FHandle = dlopen(AName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) throw EOSError(0, "Cannot load " + AName + ": " + LastError());
}

DynamicLibrary::~DynamicLibrary() {
    if (FHandle) dlclose(FHandle);
}

void* DynamicLibrary::Symbol(const std::string& AName) const {
    dlerror();
    void* address = dlsym(FHandle, AName.c_str());
    if (!address) throw EOSError(0, "Cannot find " + AName + " in " + FName + ": " + LastError());
    return address;
}

}  // namespace sarvonite

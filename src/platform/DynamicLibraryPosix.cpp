// dlopen and dlsym; dlerror's text is the system's reason, and tells the kind of failure: the
// loader names the file it could not use first.

#include <dlfcn.h>
#include <link.h>

#include "platform/DynamicLibrary.h"
#include "platform/Exception.h"

namespace sarvonite {

namespace {

// dlerror gives a failure's text once and clears it, so this must come right after the failing
// call.
std::string LastError() {
    const char* text = dlerror();
    return text ? text : "unknown reason";
}

ELibraryNotLoaded LoadFailure(const std::string& AName, const std::string& AReason) {
    const EOSError error(0, "Cannot load " + AName + ": " + AReason);
    // The file at fault stands before the first ": ". For AName "/opt/a.so", the reason "libb.so:
    // cannot open shared object file: ..." gives "libb.so", which differs from AName, hence
    // DependencyMissing.
    const std::string named = AReason.substr(0, AReason.find(": "));
    if (AReason.find("wrong ELF class") != std::string::npos) {
        return ELibraryNotLoaded(error, TLoadFailure::OtherWidth, named);
    }
    if (AReason.find("cannot open shared object file") != std::string::npos) {
        if (named == AName) return ELibraryNotLoaded(error, TLoadFailure::NotFound, "");
        return ELibraryNotLoaded(error, TLoadFailure::DependencyMissing, AName.find('/') == 0 ? AName : "");
    }
    return ELibraryNotLoaded(error, TLoadFailure::Other, "");
}

}  // namespace

DynamicLibrary::DynamicLibrary(const std::string& AName) : FName(AName) {
    // RTLD_NOW binds undefined functions here, so an unresolved one fails the load instead of a
    // later call.
    FHandle = dlopen(AName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) throw LoadFailure(AName, LastError());
}

DynamicLibrary::~DynamicLibrary() {
    if (FHandle) dlclose(FHandle);
}

std::string DynamicLibrary::Path() const {
    link_map* map = nullptr;
    // Without a file name in the link map, the name asked for serves.
    if (dlinfo(FHandle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) return FName;
    return map->l_name;
}

void* DynamicLibrary::Symbol(const std::string& AName) const {
    // Drops an older error, such as a miss in FindSymbol leaves, so that LastError tells of this
    // lookup; a symbol whose address is null gives "unknown reason".
    dlerror();
    void* address = dlsym(FHandle, AName.c_str());
    if (!address) throw EOSError(0, "Cannot find " + AName + " in " + FName + ": " + LastError());
    return address;
}

void* DynamicLibrary::FindSymbol(const std::string& AName) const { return dlsym(FHandle, AName.c_str()); }

std::string OtherWidthLibrary(const std::string&) { return ""; }

}  // namespace sarvonite

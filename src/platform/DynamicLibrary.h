#pragma once

#include <memory>
#include <string>

#include "platform/Exception.h"

namespace sarvonite {

// Why a library could not be loaded, as far as the system tells.
enum class TLoadFailure {
    // No file of that name where the system looks.
    NotFound,
    // The file found is made for a processor of the other width (32 or 64 bits).
    OtherWidth,
    // The file is there, but one of the libraries it needs is not.
    DependencyMissing,
    Other,
};

// A library that could not be loaded: the system's reason, its kind, and the file the system
// found when it names one.
class ELibraryNotLoaded : public EOSError {
public:
    ELibraryNotLoaded(const EOSError& AError, TLoadFailure AKind, std::string AFound)
        : EOSError(AError), FKind(AKind), FFound(std::move(AFound)) {}
    TLoadFailure Kind() const { return FKind; }
    const std::string& Found() const { return FFound; }

private:
    TLoadFailure FKind;
    std::string FFound;
};

// A shared library loaded at run time, and the addresses of its entry points. It stays
// loaded until the object goes.
class DynamicLibrary {
public:
    // Raises ELibraryNotLoaded, with the system's reason, when the library cannot be loaded.
    explicit DynamicLibrary(const std::string& AName);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    const std::string& Name() const { return FName; }
    // The full name of the file that was loaded, wherever the system found it.
    std::string Path() const;
    // The address of an entry point; raises EOSError, with the system's reason, when the
    // library has none of that name.
    void* Symbol(const std::string& AName) const;
    // The same, or null when there is none.
    void* FindSymbol(const std::string& AName) const;

private:
    std::string FName;
    void* FHandle = nullptr;
};

// A library of this name installed for programs of the other processor width, where 64-bit
// Windows keeps them (its other system folder); empty when there is none, and on Linux.
std::string OtherWidthLibrary(const std::string& AName);

}  // namespace sarvonite

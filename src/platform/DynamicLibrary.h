#pragma once

#include <memory>
#include <string>

namespace sarvonite {

// A shared library loaded at run time, and the addresses of its entry points. It stays
// loaded until the object goes.
class DynamicLibrary {
public:
    // Raises EOSError, with the system's reason, when the library cannot be loaded.
    explicit DynamicLibrary(const std::string& AName);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    const std::string& Name() const { return FName; }
    // The address of an entry point; raises EOSError, with the system's reason, when the
    // library has none of that name.
    void* Symbol(const std::string& AName) const;

private:
    std::string FName;
    void* FHandle = nullptr;
};

}  // namespace sarvonite

// LoadLibraryW with the UTF-16 name, searched for in the system's usual order; GetProcAddress
// and FreeLibrary. GetLastError's code and text are the system's reason; SearchPathW tells
// whether the file was there when its load failed.

#include <windows.h>

#include "platform/DynamicLibrary.h"
#include "platform/Exception.h"
#include "platform/WindowsModule.h"
#include "platform/WindowsText.h"

namespace sarvonite {

namespace {

// The file the system finds under this name, or empty.
std::string Found(const std::wstring& AName) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = SearchPathW(nullptr, AName.c_str(), nullptr, static_cast<DWORD>(buffer.size()), buffer.data(),
                                   nullptr);
        if (length == 0) return "";
        if (length < buffer.size()) return WideToUtf8(buffer.substr(0, length));
        buffer.resize(length);
    }
}

// The processor a program file is made for: the machine field of its PE header; 0 when the file
// cannot be read or is no PE file.
WORD MachineOf(const std::string& AFile) {
    HANDLE file = CreateFileW(Utf8ToWide(AFile).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    auto read = [&](LONG AOffset, void* ABuffer, DWORD ASize) {
        DWORD done = 0;
        return SetFilePointer(file, AOffset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
               ReadFile(file, ABuffer, ASize, &done, nullptr) && done == ASize;
    };
    IMAGE_DOS_HEADER dos{};
    DWORD signature = 0;
    WORD machine = 0;
    const bool pe = read(0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
                    read(dos.e_lfanew, &signature, sizeof signature) && signature == IMAGE_NT_SIGNATURE &&
                    read(dos.e_lfanew + sizeof signature, &machine, sizeof machine);
    CloseHandle(file);
    return pe ? machine : 0;
}

#ifdef _WIN64
constexpr WORD OwnMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr WORD OwnMachine = IMAGE_FILE_MACHINE_I386;
#endif

bool IsFile(const std::wstring& AName) {
    const DWORD attributes = GetFileAttributesW(AName.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

DynamicLibrary::DynamicLibrary(const std::string& AName) : FName(AName) {
    const std::wstring name = Utf8ToWide(AName);
    FHandle = LoadLibraryW(name.c_str());
    if (FHandle) return;
    const DWORD code = GetLastError();
    const EOSError error = EOSError::FromCode(static_cast<int>(code), "LoadLibraryW " + AName, AName);
    const std::string found = Found(name);
    if (found.empty()) {
        throw ELibraryNotLoaded(error, code == ERROR_MOD_NOT_FOUND ? TLoadFailure::NotFound : TLoadFailure::Other, "");
    }
    // Its header tells a file of the other width, whatever code the loader gave for it (Windows
    // says "not a valid Win32 application", Wine may say "module not found").
    const WORD machine = MachineOf(found);
    if (machine == IMAGE_FILE_MACHINE_AMD64 || machine == IMAGE_FILE_MACHINE_I386) {
        if (machine != OwnMachine) throw ELibraryNotLoaded(error, TLoadFailure::OtherWidth, found);
    }
    // The file is there and of this width: what is missing is a library it needs.
    if (code == ERROR_MOD_NOT_FOUND) throw ELibraryNotLoaded(error, TLoadFailure::DependencyMissing, found);
    throw ELibraryNotLoaded(error, TLoadFailure::Other, found);
}

DynamicLibrary::~DynamicLibrary() {
    if (FHandle) FreeLibrary(static_cast<HMODULE>(FHandle));
}

std::string DynamicLibrary::Path() const { return ModuleFileName(static_cast<HMODULE>(FHandle)); }

void* DynamicLibrary::Symbol(const std::string& AName) const {
    void* address = FindSymbol(AName);
    if (!address) {
        throw EOSError::FromCode(static_cast<int>(GetLastError()), "GetProcAddress " + AName + " in " + FName);
    }
    return address;
}

void* DynamicLibrary::FindSymbol(const std::string& AName) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(FHandle), AName.c_str()));
}

std::string OtherWidthLibrary(const std::string& AName) {
    wchar_t folder[MAX_PATH];
#ifdef _WIN64
    // A 64-bit program's other system folder is the 32-bit one.
    const UINT length = GetSystemWow64DirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return "";
    const std::wstring file = std::wstring(folder, length) + L"\\" + Utf8ToWide(AName);
    return IsFile(file) ? WideToUtf8(file) : "";
#else
    // A 32-bit program on 64-bit Windows sees the 64-bit system folder as Sysnative only.
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return "";
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return "";
    const std::wstring windows(folder, length);
    if (!IsFile(windows + L"\\Sysnative\\" + Utf8ToWide(AName))) return "";
    return WideToUtf8(windows + L"\\System32\\" + Utf8ToWide(AName));
#endif
}

}  // namespace sarvonite

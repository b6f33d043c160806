// A stand-in for a program run by RunProcess: writes every argument it received from the C
// runtime, the program's own first, one per line in UTF-8, to the file named by its first
// argument, and exits with the code given by its second (0 without one).
//
// A second argument that names a mode instead of a code:
//   hang            then never ends;
//   child-hang      starts this program again as "SELF FIRST.child hang", writes the new
//                   process's id to FIRST.pid, whole once that file is there, and never ends;
//   child-exit N    the same, but exits with N once the id is written.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* AText) {
    int length = WideCharToMultiByte(CP_UTF8, 0, AText, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string result(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, AText, -1, result.data(), length, nullptr, nullptr);
    result.pop_back();
    return result;
}

// The id goes to a file aside first and is renamed into place, so a reader never sees it half
// written.
bool StartChild(const std::wstring& AOutput) {
    std::wstring self(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0 || length >= self.size()) return false;
    self.resize(length);
    std::wstring commandLine = L"\"" + self + L"\" \"" + AOutput + L".child\" hang";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::wstring written = AOutput + L".pid", aside = written + L".tmp";
    FILE* out = _wfopen(aside.c_str(), L"wb");
    if (!out) return false;
    std::fprintf(out, "%lu\n", static_cast<unsigned long>(process.dwProcessId));
    if (std::fclose(out) != 0) return false;
    return MoveFileExW(aside.c_str(), written.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    FILE* out = _wfopen(argv[1], L"wb");
    if (!out) return 101;
    for (int i = 0; i < argc; ++i) {
        std::string line = Utf8(argv[i]) + "\n";
        std::fwrite(line.data(), 1, line.size(), out);
    }
    if (std::fclose(out) != 0) return 102;
    const std::wstring mode = argc > 2 ? argv[2] : L"";
    if (mode == L"child-hang" || mode == L"child-exit") {
        if (!StartChild(argv[1])) return 103;
    }
    if (mode == L"hang" || mode == L"child-hang") {
        for (;;) Sleep(INFINITE);
    }
    if (mode == L"child-exit") return argc > 3 ? static_cast<int>(std::wcstoul(argv[3], nullptr, 10)) : 0;
    return argc > 2 ? static_cast<int>(std::wcstoul(argv[2], nullptr, 10)) : 0;
}

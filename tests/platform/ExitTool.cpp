// A stand-in for a program run by RunProcess: writes every argument it received from the C
// runtime, the program's own first, one per line in UTF-8, to the file named by its first
// argument, and exits with the code given by its second (0 without one).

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
    return argc > 2 ? static_cast<int>(std::wcstoul(argv[2], nullptr, 10)) : 0;
}

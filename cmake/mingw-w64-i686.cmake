# Cross build for 32-bit Windows, for machines whose Firebird client is 32-bit (a 32-bit program
# loads only a 32-bit gds32.dll or fbclient.dll); tests run under 32-bit Wine:
#   cmake -S . -B build/windows-x86 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(SARVONITE_MINGW_PROCESSOR i686)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")

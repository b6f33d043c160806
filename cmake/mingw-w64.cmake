# Cross build for Windows with Debian's mingw-w64 (posix thread model, for std::thread), tests run
# under Wine; 64-bit by default, 32-bit through mingw-w64-i686.cmake:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake -S . -B build/windows-x86 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
if(NOT SARVONITE_MINGW_PROCESSOR)
  set(SARVONITE_MINGW_PROCESSOR x86_64)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${SARVONITE_MINGW_PROCESSOR})

set(SARVONITE_MINGW_TRIPLET ${SARVONITE_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${SARVONITE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SARVONITE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SARVONITE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SARVONITE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise offer the host's Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${SARVONITE_MINGW_TRIPLET}/lib/pkgconfig")

# The compiler's runtime (libgcc, libstdc++, winpthread) goes into the executable, so that it
# imports Windows system DLLs only and runs from any folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")

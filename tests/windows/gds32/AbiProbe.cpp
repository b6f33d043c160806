// Built by the Windows build and never run: mingw-w64's view of ibase.h, for the build's own width,
// must be the layout that the bridge gives the Linux client (WindowsAbi.h).
#include <ibase.h>

#include "WindowsAbi.h"

/* The part of the bridge that asks Wine: database names and the environment. Built with winegcc
   against Wine's Windows headers; the C library is still glibc, shared with Forward.c. */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "WindowsSide.h"

static WCHAR* to_wide(UINT code_page, const char* text, int length) {
    int size = MultiByteToWideChar(code_page, 0, text, length, NULL, 0);
    WCHAR* result = calloc((size_t)size + 1, sizeof(WCHAR));
    if (result) MultiByteToWideChar(code_page, 0, text, length, result, size);
    return result;
}

static char* to_utf8(const WCHAR* text, int length) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, NULL, 0, NULL, NULL);
    char* result = calloc((size_t)size + 1, 1);
    if (result) WideCharToMultiByte(CP_UTF8, 0, text, length, result, size, NULL, NULL);
    return result;
}

static int is_drive_path(const WCHAR* text) {
    return ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) && text[1] == ':';
}

/* A path through the prefix's drive links ("dosdevices/c:/...") holds a colon, which the client
   would take for a server name: the folder is resolved to its real path, the last component
   kept, since a database still to be created does not exist yet. */
static char* resolve_folder(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash || slash == path) return strdup(path);
    char* folder = strndup(path, (size_t)(slash - path));
    char* real = folder ? realpath(folder, NULL) : NULL;
    char* result = NULL;
    if (real && (result = malloc(strlen(real) + strlen(slash) + 1))) {
        strcpy(result, real);
        strcat(result, slash);
    }
    free(real);
    free(folder);
    return result ? result : strdup(path);
}

/* Wine's drive table (dosdevices of the prefix) decides; it accepts a missing last component,
   so the path of a database still to be created maps too. */
static char* map_path(const WCHAR* text) {
    if (is_drive_path(text)) {
        char* mapped = wine_get_unix_file_name(text);
        if (mapped) {
            char* result = resolve_folder(mapped);
            HeapFree(GetProcessHeap(), 0, mapped);
            return result;
        }
    }
    return to_utf8(text, -1);
}

char* gds32_database_name(const char* given, int utf8) {
    WCHAR* name = to_wide(utf8 ? CP_UTF8 : CP_ACP, given, -1);
    if (!name) return strdup(given);
    int colon = 0;
    while (name[colon] && name[colon] != ':') ++colon;
    char* result;
    if (name[colon] == ':' && colon > 1) {
        /* "server:path" or "server/port:path": the path is the server's, on this machine when
           the tests reach their own local server. */
        char* server = to_utf8(name, colon + 1);
        char* path = map_path(name + colon + 1);
        result = malloc(strlen(server) + strlen(path) + 1);
        strcpy(result, server);
        strcat(result, path);
        free(server);
        free(path);
    } else {
        result = map_path(name);
    }
    free(name);
    return result;
}

void gds32_sync_environment(void) {
    static const struct {
        const char* name;
        int is_path;
    } variables[] = {
        {"FIREBIRD", 1}, {"FIREBIRD_LOCK", 1}, {"FIREBIRD_TMP", 1},
        {"ISC_USER", 0}, {"ISC_PASSWORD", 0},
    };
    for (size_t i = 0; i < sizeof variables / sizeof variables[0]; ++i) {
        WCHAR* name = to_wide(CP_UTF8, variables[i].name, -1);
        DWORD size = GetEnvironmentVariableW(name, NULL, 0);
        WCHAR* value = size ? calloc(size, sizeof(WCHAR)) : NULL;
        if (value && GetEnvironmentVariableW(name, value, size) < size) {
            char* text = variables[i].is_path ? map_path(value) : to_utf8(value, -1);
            setenv(variables[i].name, text, 1);
            free(text);
        } else if (!size) {
            unsetenv(variables[i].name);
        }
        free(value);
        free(name);
    }
}

/* For the tests' own Firebird server, which runs on Linux and reads Linux paths in its
   configuration: the path that a Windows path maps to, as in a database name, in UTF-8 into the
   caller's buffer. Gives the size it needs, the terminating NUL included. */
int WINAPI gds32_unix_path(const WCHAR* path, char* buffer, int size) {
    char* mapped = map_path(path);
    if (!mapped) return 0;
    int needed = (int)strlen(mapped) + 1;
    if (buffer && size >= needed) memcpy(buffer, mapped, (size_t)needed);
    free(mapped);
    return needed;
}

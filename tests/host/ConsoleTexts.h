#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ServiceFolder.h"

namespace sarvonite::test {

// The line that names the client library loaded and the version it reports.
inline std::string ClientLine(const std::string& APath, const std::string& AVersion) {
    return "Libreria client Firebird: " + APath + ", versione " + AVersion + "\r\n";
}

// This machine's client library: where the system's loader finds it, and the version that the
// client itself reports.
struct HostClient {
    std::string path;
    std::string version;
};

inline const HostClient& TheHostClient() {
    static const HostClient client = [] {
        void* library = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error(dlerror());
        link_map* map = nullptr;
        dlinfo(library, RTLD_DI_LINKMAP, &map);
        char version[256] = {};
        reinterpret_cast<void (*)(char*)>(dlsym(library, "isc_get_client_version"))(version);
        HostClient found{map->l_name, version};
        dlclose(library);
        return found;
    }();
    return client;
}

// The line that the Linux program writes first.
inline std::string ClientLine() { return ClientLine(TheHostClient().path, TheHostClient().version); }

// What the program writes before the roster and around it, and the key that ends it.
inline const std::string LoadingText = "Caricamento utenti abilitati a pubblicazione PhotoPrism: ";
inline const std::string Loading = ClientLine() + LoadingText;
inline const std::string Prompt = "Premere ESC per terminare l'esecuzione\r\n";
inline const std::string Esc = "\x1b";

// The console of a program whose users 1 (row 1, company A1) and 2 (row 2, B2) were loaded, whose
// run of row 1 was ended at the limit, then row 2 ran, then row 1 again, ended at the limit too,
// during a stop that says nothing; ACommand gives a run's command line, ALoading what comes
// before the roster. The seconds each limit
// line says are at least the limit of 2 s and far from a hang.
inline ::testing::AssertionResult TwiceEndedAtTheLimit(
    const std::string& AOut, const std::function<std::string(int32_t, const std::string&, int32_t)>& ACommand,
    const std::string& ALoading = Loading) {
    std::vector<long> seconds;
    const std::string out = WithSecondsAsN(AOut, seconds);
    const std::string head = ALoading + "2\r\n- Utente 1, ditta A1\r\n- Utente 2, ditta B2\r\n";
    const std::string rest = InterruptedLine(1, 1) + ACommand(2, "B2", 2) + ACommand(1, "A1", 1) + InterruptedLine(1, 1);
    // The worker may print its first line before the main thread prints the prompt.
    if (out != head + Prompt + ACommand(1, "A1", 1) + rest && out != head + ACommand(1, "A1", 1) + Prompt + rest) {
        return ::testing::AssertionFailure() << out;
    }
    if (seconds.size() != 2) return ::testing::AssertionFailure() << seconds.size() << " limit lines: " << out;
    for (long s : seconds) {
        if (s < 2 || s >= 10) return ::testing::AssertionFailure() << "ended after " << s << " s: " << out;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace sarvonite::test

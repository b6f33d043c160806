#include "database/FbClient.h"

#include <memory>
#include <string>
#include <vector>

#include "database/IBX.h"
#include "platform/DynamicLibrary.h"

namespace sarvonite::ibx {

namespace {

// The names the client library goes by on this platform, tried in order; the build sets
// them ("libfbclient.so.2" on Linux; "gds32.dll", then "fbclient.dll" on Windows).
std::vector<std::string> LibraryNames() {
    std::vector<std::string> names;
    const std::string list = SARVONITE_CLIENT_LIBRARIES;
    size_t start = 0;
    for (size_t end; (end = list.find(',', start)) != std::string::npos; start = end + 1) {
        names.push_back(list.substr(start, end - start));
    }
    names.push_back(list.substr(start));
    return names;
}

constexpr int Bits = sizeof(void*) * 8;
constexpr int OtherBits = Bits == 64 ? 32 : 64;
// What the program wants instead; Windows has a program of either width.
const std::string Wanted = "questo programma è a " + std::to_string(Bits) + " bit e vuole il client Firebird a " +
                           std::to_string(Bits) + " bit" +
#ifdef _WIN32
                           " (oppure si usi il programma a " + std::to_string(OtherBits) + " bit)"
#else
                           ""
#endif
    ;

// One line for the first failure with a well-known cause, in the console's voice; empty when
// there is none. A library of the other width installed where this program does not look counts
// when no name was found at all.
std::string Hint(const std::vector<ELibraryNotLoaded>& AFailures, const std::vector<std::string>& ANames) {
    bool allMissing = true;
    for (const ELibraryNotLoaded& failure : AFailures) {
        switch (failure.Kind()) {
            case TLoadFailure::OtherWidth:
                return failure.Found() + " è una libreria a " + std::to_string(OtherBits) + " bit: " + Wanted;
            case TLoadFailure::DependencyMissing:
                return failure.Found() + " esiste ma non si carica: manca una delle librerie di cui ha bisogno";
            case TLoadFailure::NotFound:
                break;
            case TLoadFailure::Other:
                allMissing = false;
                break;
        }
    }
    if (!allMissing || AFailures.size() != ANames.size()) return "";
    for (const std::string& name : ANames) {
        const std::string other = OtherWidthLibrary(name);
        if (!other.empty()) return "È installato il client Firebird a " + std::to_string(OtherBits) + " bit (" + other + "): " + Wanted;
    }
    return "";
}

template <typename F>
void Resolve(const DynamicLibrary& ALibrary, F& AEntry, const char* AName, std::string& AMissing) {
    AEntry = reinterpret_cast<F>(ALibrary.FindSymbol(AName));
    if (!AEntry) AMissing += (AMissing.empty() ? "" : ", ") + std::string(AName);
}

// The names of the entry points that the library lacks, comma-separated; empty when it has them all.
std::string ResolveAll(const DynamicLibrary& ALibrary, FbClientApi& AApi) {
    std::string missing;
#define SARVONITE_RESOLVE(name) Resolve(ALibrary, AApi.name, #name, missing)
    SARVONITE_RESOLVE(isc_attach_database);
    SARVONITE_RESOLVE(isc_detach_database);
    SARVONITE_RESOLVE(isc_start_multiple);
    SARVONITE_RESOLVE(isc_commit_transaction);
    SARVONITE_RESOLVE(isc_rollback_transaction);
    SARVONITE_RESOLVE(isc_dsql_allocate_statement);
    SARVONITE_RESOLVE(isc_dsql_prepare);
    SARVONITE_RESOLVE(isc_dsql_describe);
    SARVONITE_RESOLVE(isc_dsql_describe_bind);
    SARVONITE_RESOLVE(isc_dsql_sql_info);
    SARVONITE_RESOLVE(isc_dsql_execute);
    SARVONITE_RESOLVE(isc_dsql_execute2);
    SARVONITE_RESOLVE(isc_dsql_fetch);
    SARVONITE_RESOLVE(isc_dsql_free_statement);
    SARVONITE_RESOLVE(isc_open_blob2);
    SARVONITE_RESOLVE(isc_create_blob2);
    SARVONITE_RESOLVE(isc_get_segment);
    SARVONITE_RESOLVE(isc_put_segment);
    SARVONITE_RESOLVE(isc_close_blob);
    SARVONITE_RESOLVE(isc_cancel_blob);
    SARVONITE_RESOLVE(isc_sqlcode);
    SARVONITE_RESOLVE(isc_vax_integer);
    SARVONITE_RESOLVE(fb_interpret);
#undef SARVONITE_RESOLVE
    return missing;
}

// What the library says of itself; older ones say nothing.
void Describe(const DynamicLibrary& ALibrary, TClientLibrary& ADescription) {
    ADescription.Path = ALibrary.Path();
    using VersionText = decltype(&::isc_get_client_version);
    using MajorVersion = decltype(&::isc_get_client_major_version);
    if (auto text = reinterpret_cast<VersionText>(ALibrary.FindSymbol("isc_get_client_version"))) {
        // The client writes a short text; the buffer leaves it ample room.
        char buffer[256] = {};
        text(buffer);
        buffer[sizeof buffer - 1] = '\0';
        ADescription.Version = buffer;
    }
    if (auto major = reinterpret_cast<MajorVersion>(ALibrary.FindSymbol("isc_get_client_major_version"))) {
        ADescription.MajorVersion = major();
    }
}

}  // namespace

std::unique_ptr<LoadedClient> LoadClient(const std::vector<std::string>& ANames) {
    std::vector<ELibraryNotLoaded> failures;
    std::vector<std::string> passedOver;
    std::string reasons;
    for (const std::string& name : ANames) {
        auto client = std::make_unique<LoadedClient>();
        try {
            client->library = std::make_unique<DynamicLibrary>(name);
        } catch (const ELibraryNotLoaded& e) {
            reasons += (reasons.empty() ? "" : "\r\n") + e.Message();
            failures.push_back(e);
            continue;
        }
        const std::string missing = ResolveAll(*client->library, client->api);
        if (!missing.empty()) {
            const std::string path = client->library->Path();
            reasons += (reasons.empty() ? "" : "\r\n") + path + " lacks " + missing;
            passedOver.push_back("Libreria client Firebird " + path + " scartata: non ha " + missing);
            continue;
        }
        Describe(*client->library, client->description);
        client->description.PassedOver = passedOver;
        return client;
    }
    const std::string hint = Hint(failures, ANames);
    throw EIBError("The Firebird client library cannot be loaded:\r\n" + reasons + (hint.empty() ? "" : "\r\n" + hint));
}

namespace {

LoadedClient& Loaded() {
    // Loaded once, on whichever thread comes first; a failed load is tried again next time.
    // Never unloaded: the library's own threads and exit handlers outlive this program's statics.
    static LoadedClient& client = *LoadClient(LibraryNames()).release();
    return client;
}

}  // namespace

const FbClientApi& FbClient() { return Loaded().api; }

FbClientApi& FbClientEntries() { return Loaded().api; }

}  // namespace sarvonite::ibx

namespace sarvonite {

const TClientLibrary& ClientLibrary() { return ibx::Loaded().description; }

}  // namespace sarvonite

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

std::unique_ptr<DynamicLibrary> LoadLibrary() {
    std::string reasons;
    for (const std::string& name : LibraryNames()) {
        try {
            return std::make_unique<DynamicLibrary>(name);
        } catch (const Exception& e) {
            if (!reasons.empty()) reasons += "\r\n";
            reasons += e.Message();
        }
    }
    throw EIBError("The Firebird client library cannot be loaded:\r\n" + reasons);
}

template <typename F>
void Resolve(const DynamicLibrary& ALibrary, F& AEntry, const char* AName) {
    AEntry = reinterpret_cast<F>(ALibrary.Symbol(AName));
}

struct LoadedClient {
    std::unique_ptr<DynamicLibrary> library = LoadLibrary();
    FbClientApi api{};

    LoadedClient() {
        try {
            ResolveAll();
        } catch (const Exception& e) {
            throw EIBError("The Firebird client library " + library->Name() + " is not usable:\r\n" + e.Message());
        }
    }

    void ResolveAll() {
#define SARVONITE_RESOLVE(name) Resolve(*library, api.name, #name)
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
    }
};

}  // namespace

const FbClientApi& FbClient() {
    // Loaded once, on whichever thread comes first; a failed load is tried again next time.
    // Never unloaded: the library's own threads and exit handlers outlive this program's statics.
    static const LoadedClient& client = *new LoadedClient;
    return client.api;
}

}  // namespace sarvonite::ibx

#pragma once

// The Firebird client library's entry points that the client layer calls, reached through
// one table that is filled once, at the first use, from the library loaded at run time. No
// other file calls the library or knows how it is reached.

#include <ibase.h>

#include <memory>
#include <string>
#include <vector>

#include "database/IBX.h"
#include "platform/DynamicLibrary.h"

namespace sarvonite::ibx {

// One transaction's database and parameter block, as isc_start_multiple reads them.
struct TransactionBlock {
    isc_db_handle* database;
    int tpbLength;
    const char* tpb;
};

struct FbClientApi {
    decltype(&::isc_attach_database) isc_attach_database;
    decltype(&::isc_detach_database) isc_detach_database;
    decltype(&::isc_start_multiple) isc_start_multiple;
    decltype(&::isc_commit_transaction) isc_commit_transaction;
    decltype(&::isc_rollback_transaction) isc_rollback_transaction;
    decltype(&::isc_dsql_allocate_statement) isc_dsql_allocate_statement;
    decltype(&::isc_dsql_prepare) isc_dsql_prepare;
    decltype(&::isc_dsql_describe) isc_dsql_describe;
    decltype(&::isc_dsql_describe_bind) isc_dsql_describe_bind;
    decltype(&::isc_dsql_sql_info) isc_dsql_sql_info;
    decltype(&::isc_dsql_execute) isc_dsql_execute;
    decltype(&::isc_dsql_execute2) isc_dsql_execute2;
    decltype(&::isc_dsql_fetch) isc_dsql_fetch;
    decltype(&::isc_dsql_free_statement) isc_dsql_free_statement;
    decltype(&::isc_open_blob2) isc_open_blob2;
    decltype(&::isc_create_blob2) isc_create_blob2;
    decltype(&::isc_get_segment) isc_get_segment;
    decltype(&::isc_put_segment) isc_put_segment;
    decltype(&::isc_close_blob) isc_close_blob;
    decltype(&::isc_cancel_blob) isc_cancel_blob;
    decltype(&::isc_sqlcode) isc_sqlcode;
    decltype(&::isc_vax_integer) isc_vax_integer;
    decltype(&::fb_interpret) fb_interpret;
};

// A client library loaded: its table, and what it says of itself.
struct LoadedClient {
    std::unique_ptr<DynamicLibrary> library;
    FbClientApi api{};
    TClientLibrary description;
};

// The first of ANames that loads and has every entry point of the table; each one before it
// that loaded but lacks some is a line of description.PassedOver. Raises EIBError with each
// one's reason, and one more line when the failures have a well-known cause.
std::unique_ptr<LoadedClient> LoadClient(const std::vector<std::string>& ANames);

// The table. Raises EIBError, naming the library and the system's reason, when no client
// library can be loaded or one of its entry points is missing; the next call tries again.
const FbClientApi& FbClient();

// The same table, to write: a seam where other entry points can stand in for the library's (a
// rollback that fails, which a real client does only by chance). The service never writes it.
FbClientApi& FbClientEntries();

}  // namespace sarvonite::ibx

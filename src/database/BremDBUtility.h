#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database/IBX.h"

namespace sarvonite {

// Where a database lives. An empty field is a field not given.
struct TDBConnectionInfo {
    std::string FileName;
    std::string NomeServer;
    std::string LetteraDiscoServer;
    std::string PercorsoDatabase;
    std::string Alias;

    // Replaces the four server fields from ASection of an INI file; FileName is left alone.
    void LoadFromIniFile(const std::string& AFileName, const std::string& Section);
    // The name handed to the database client: "server:alias", a server's own path in the
    // named-pipe form, or a plain path. Raises when a server is named with no way to the file.
    std::string GetIBFileName() const;
};
using PDBConnectionInfo = TDBConnectionInfo*;

// The database user and password of every connection: ISC_USER and ISC_PASSWORD when set
// (the Firebird client's own convention), else the defaults.
std::string DBUserName();
std::string DBPassword();

// How long a connection waits for its server to answer, for every connection of the process;
// the client's own default (180 s) would hold whoever opens it for minutes when a server is silent.
constexpr int32_t DefaultConnectTimeout = 10;
void SetConnectTimeout(int32_t ASeconds);
int32_t ConnectTimeout();

// (Re)connects ADatabase by the connection settings. A failure to connect ends with a line
// "Database: " and the name that was tried.
void ConnectDatabase(TIBDatabase& ADatabase, const TDBConnectionInfo& AInfo);
// Connects ADatabase to a database file, with the overrides of a "dati.ini" beside it.
void ConnectDatabaseFile(TIBDatabase& ADatabase, const std::string& ADatabaseFile);
// True when ConnectDatabaseFile reaches the file through a server: the name it would hand the
// client names one ("server:...", a share's named pipe). Settings that cannot be read count as
// none: the connection itself reports them.
bool ThroughServer(const std::string& ADatabaseFile);
// The server that a database name handed to the client names ("server" of "server:alias" or
// "server/3051:path", the host of a named pipe); empty for a local file.
std::string ServerOf(const std::string& ADatabaseName);

using TTransactionOptions = std::set<int>;
// A new, started transaction with the chosen options; the caller owns it.
std::unique_ptr<TIBTransaction> NewTransaction(TIBDatabase& ADatabase, const TTransactionOptions& AOptions);
// Appends one "isc_tpb_<name>" line per option 1 to 20 in AOptions, in ascending order.
void FillTransactionParams(TIBTransaction& ATransaction, const TTransactionOptions& AOptions);
// Steps a generator and gives its new value, in a transaction of its own; a value beyond
// 32 bits raises EIBError.
int32_t GetGeneratorValue(const std::string& AGenerator, TIBDatabase& ADatabase, int32_t AIncrement);

// One read outside the polling: a statement with a transaction of its own (default options),
// ABind sets its parameters, the query runs, ARead takes what it needs from the result; then
// the result is closed and the transaction rolled back, on every path. A failure of that
// clean-up after another failure does not hide the first.
void RunReadQuery(TIBDatabase& ADatabase, const std::vector<std::string>& ASQL,
                  const std::function<void(TIBSQL&)>& ABind, const std::function<void(TIBSQL&)>& ARead);

}  // namespace sarvonite

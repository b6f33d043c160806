// TIBDatabase and TIBTransaction: attaching, and transactions with their option lines.

#include <algorithm>
#include <array>
#include <cctype>

#include "database/IBXPrivate.h"
#include "platform/Text.h"

namespace sarvonite {

using namespace ibx;

namespace {

const std::array<const char*, 21> TransactionParamNames = {
    "",           "consistency", "concurrency", "shared",     "protected",    "exclusive",  "wait",
    "nowait",     "read",        "write",       "lock_read",  "lock_write",   "verb_time",  "commit_time",
    "ignore_limbo", "read_committed", "autocommit", "rec_version", "no_rec_version", "restart_requests",
    "no_auto_undo"};

constexpr size_t MaxDatabaseName = 65535;

// Text is asked for in UTF-8 on every system: the text kept inside. Columns of a character set
// arrive converted; those of none (NONE, OCTETS) as their bytes (IBXVar.cpp).
const std::string ClientCharacterSet = "UTF8";

std::string Lower(std::string AText) {
    for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

void AddDpbItem(std::string& ADpb, char AItem, const std::string& AValue) {
    ADpb += AItem;
    ADpb += static_cast<char>(AValue.size());
    ADpb += AValue;
}

// A number of the parameter block: four bytes, least significant first, as the client reads it.
void AddDpbNumber(std::string& ADpb, char AItem, uint32_t AValue) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((AValue >> (8 * i)) & 0xFF);
    AddDpbItem(ADpb, AItem, bytes);
}

// A whole number of seconds, 1 to 2^31 - 1.
uint32_t SecondsOf(const std::string& AName, const std::string& AValue) {
    if (AValue.empty() || AValue.size() > 10 || AValue.find_first_not_of("0123456789") != std::string::npos ||
        std::stoll(AValue) < 1 || std::stoll(AValue) > 0x7FFFFFFF) {
        throw EIBError("Invalid database parameter: " + AName + "=" + AValue);
    }
    return static_cast<uint32_t>(std::stoll(AValue));
}

// The connection parameters as the client's parameter block, with the character set of text.
std::string BuildDpb(const std::vector<std::string>& AParams) {
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    AddDpbItem(dpb, isc_dpb_lc_ctype, ClientCharacterSet);
#ifdef _WIN32
    // The database's name and the block's texts are UTF-8, as kept inside: a Windows client
    // would otherwise read them in the ANSI code page, which may lack a character of the name.
    // A Linux client passes a name's bytes as they are, which is UTF-8 already; told, it would
    // recode them to the locale's character set, which may lack them too.
    AddDpbItem(dpb, isc_dpb_utf8_filename, "");
#endif
    for (const std::string& line : AParams) {
        const size_t equals = line.find('=');
        const std::string name = Lower(Trim(line.substr(0, equals)));
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (name == "connect_timeout") {
            AddDpbNumber(dpb, isc_dpb_connect_timeout, SecondsOf(name, value));
            continue;
        }
        char item;
        if (name == "user_name") item = isc_dpb_user_name;
        else if (name == "password") item = isc_dpb_password;
        else throw EIBError("Unknown database parameter: " + name);
        if (value.size() > 255) throw EIBError("Database parameter too long: " + name);
        AddDpbItem(dpb, item, value);
    }
    return dpb;
}

// The option lines as the client's transaction parameter block; empty for no lines.
std::string BuildTpb(const std::vector<std::string>& AParams) {
    std::string tpb;
    for (const std::string& line : AParams) {
        std::string name = Lower(Trim(line));
        if (name.starts_with("isc_tpb_")) name.erase(0, 8);
        auto found = std::find(TransactionParamNames.begin() + 1, TransactionParamNames.end(), name);
        if (found == TransactionParamNames.end()) throw EIBError("Unknown transaction parameter: " + line);
        tpb += static_cast<char>(found - TransactionParamNames.begin());
    }
    if (!tpb.empty()) tpb.insert(tpb.begin(), static_cast<char>(isc_tpb_version3));
    return tpb;
}

}  // namespace

std::string TransactionParamName(int ANumber) {
    if (ANumber < 1 || ANumber >= static_cast<int>(TransactionParamNames.size())) return "";
    return TransactionParamNames[ANumber];
}

// ---------------------------------------------------------------- TIBDatabase

TIBDatabase::TIBDatabase() : FState(std::make_unique<DatabaseState>()) {}

TIBDatabase::~TIBDatabase() {
    try {
        Close();
    } catch (const std::exception&) {
        // A lost connection cannot be closed cleanly; its handle is gone all the same.
    }
    for (TIBTransaction* transaction : FState->transactions) transaction->State().database = nullptr;
    for (TIBSQL* statement : FState->statements) statement->State().database = nullptr;
}

void TIBDatabase::SetDatabaseName(const std::string& AValue) {
    if (Connected()) throw EIBError("Cannot change the database name of an open connection");
    FDatabaseName = AValue;
}

bool TIBDatabase::Connected() const { return FState->handle != 0; }

void TIBDatabase::Open() {
    if (Connected()) return;
    // In UTF-8, as the parameter block says.
    const std::string& name = FDatabaseName;
    // A name cut short could name another database: refuse what the client would not take whole.
    if (name.size() > MaxDatabaseName) {
        throw EIBError("Database name too long: " + std::to_string(name.size()) + " bytes, at most " +
                       std::to_string(MaxDatabaseName));
    }
    if (name.find('\0') != std::string::npos) throw EIBError("Database name with a NUL character");
    const std::string dpb = BuildDpb(FParams);
    ISC_STATUS_ARRAY status;
    isc_db_handle handle = 0;
    // Length 0: the client measures the name itself, where a short would wrap past 32,767.
    FbClient().isc_attach_database(status, 0, name.c_str(), &handle, static_cast<short>(dpb.size()), dpb.data());
    Check(status);
    FState->handle = handle;
}

void TIBDatabase::Close() {
    if (!Connected()) return;
    // Whatever fails on the way, the connection ends closed.
    for (TIBTransaction* transaction : FState->transactions) {
        if (!transaction->InTransaction()) continue;
        try {
            EndTransaction(*transaction, false);
        } catch (const EIBError&) {
            ForgetTransaction(*transaction);
        }
    }
    for (TIBSQL* statement : FState->statements) ReleaseStatement(*statement);
    ISC_STATUS_ARRAY status;
    FbClient().isc_detach_database(status, &FState->handle);
    FState->handle = 0;
    Check(status);
}

// ---------------------------------------------------------------- TIBTransaction

TIBTransaction::TIBTransaction() : FState(std::make_unique<TransactionState>()) {}

TIBTransaction::~TIBTransaction() {
    if (InTransaction()) {
        try {
            EndTransaction(*this, true);
        } catch (const std::exception&) {
            // A destructor cannot report; the server ends what its client left behind.
        }
    }
    for (TIBSQL* statement : FState->statements) statement->State().transaction = nullptr;
    if (FState->database) Unregister(FState->database->State().transactions, this);
}

TIBDatabase* TIBTransaction::DefaultDatabase() const { return FState->database; }

void TIBTransaction::SetDefaultDatabase(TIBDatabase* AValue) {
    if (AValue == FState->database) return;
    if (InTransaction()) throw EIBError("Cannot change the database of an active transaction");
    if (FState->database) Unregister(FState->database->State().transactions, this);
    FState->database = AValue;
    if (AValue) AValue->State().transactions.push_back(this);
}

void TIBTransaction::SetParams(const std::vector<std::string>& AValue) {
    FParams = AValue;
    FState->tpbValid = false;
}

void TIBTransaction::AddParam(const std::string& ALine) {
    FParams.push_back(ALine);
    FState->tpbValid = false;
}

bool TIBTransaction::InTransaction() const { return FState->handle != 0; }

void TIBTransaction::StartTransaction() {
    if (InTransaction()) throw EIBError("Transaction is already active");
    if (!FState->database) throw EIBError("Transaction has no database");
    if (!FState->database->Connected()) throw EIBError("Database not connected");
    if (!FState->tpbValid) {
        FState->tpb = BuildTpb(FParams);
        FState->tpbValid = true;
    }
    ISC_STATUS_ARRAY status;
    TransactionBlock block{&FState->database->State().handle, static_cast<int>(FState->tpb.size()),
                           FState->tpb.empty() ? nullptr : FState->tpb.data()};
    FbClient().isc_start_multiple(status, &FState->handle, 1, &block);
    Check(status);
}

void TIBTransaction::Commit() { EndTransaction(*this, true); }

void TIBTransaction::Rollback() { EndTransaction(*this, false); }

namespace ibx {

void EndTransaction(TIBTransaction& ATransaction, bool ACommit) {
    TransactionState& state = ATransaction.State();
    if (!state.handle) throw EIBError("Transaction is not active");
    for (TIBSQL* statement : state.statements) {
        if (!statement->Open()) continue;
        try {
            statement->Close();
        } catch (const EIBError&) {
            // The transaction's end closes the cursor on the server anyway.
        }
    }
    ISC_STATUS_ARRAY status;
    if (ACommit) FbClient().isc_commit_transaction(status, &state.handle);
    else FbClient().isc_rollback_transaction(status, &state.handle);
    Check(status);
}

void ForgetTransaction(TIBTransaction& ATransaction) { ATransaction.State().handle = 0; }

}  // namespace ibx

}  // namespace sarvonite

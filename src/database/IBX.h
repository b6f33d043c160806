#pragma once

// The database client: a connection, a transaction, a statement and its columns and
// parameters, over the Firebird client library. Nothing outside this folder sees the
// client library's own types.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"
#include "platform/Types.h"

namespace sarvonite {

// A failure of the database client layer.
class EIBError : public Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "EIBError"; }
};

// An error reported by the Firebird client or server; the message is the client's own text,
// every line of it.
class EIBInterBaseError : public EIBError {
public:
    EIBInterBaseError(const std::string& AMessage, int32_t ASQLCode, int64_t AIBErrorCode,
                      bool AConnectionLost = false)
        : EIBError(AMessage), FSQLCode(ASQLCode), FIBErrorCode(AIBErrorCode), FConnectionLost(AConnectionLost) {}
    std::string ClassName() const override { return "EIBInterBaseError"; }
    int32_t SQLCode() const { return FSQLCode; }
    int64_t IBErrorCode() const { return FIBErrorCode; }
    // The network or a shutdown of the database ended the connection: only reopening it helps.
    bool ConnectionLost() const { return FConnectionLost; }

private:
    int32_t FSQLCode;
    int64_t FIBErrorCode;
    bool FConnectionLost;
};

class TIBTransaction;
class TIBSQL;

// The client-side state of each class, defined in IBXPrivate.h: opaque outside this folder.
namespace ibx {
struct DatabaseState;
struct TransactionState;
struct StatementState;
struct VarState;
}  // namespace ibx

// One connection. Params are "name=value" lines; "user_name", "password" and "connect_timeout"
// (seconds the client waits for a server to answer the attachment) are known.
// No character set is requested. Credentials are never asked for.
class TIBDatabase {
public:
    TIBDatabase();
    ~TIBDatabase();
    TIBDatabase(const TIBDatabase&) = delete;
    TIBDatabase& operator=(const TIBDatabase&) = delete;

    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& AValue);
    std::vector<std::string>& Params() { return FParams; }
    bool LoginPrompt() const { return FLoginPrompt; }
    void SetLoginPrompt(bool AValue) { FLoginPrompt = AValue; }

    void Open();
    // Ends the transactions still active on it (rolled back), releases its statements, detaches.
    void Close();
    bool Connected() const;

    ibx::DatabaseState& State() const { return *FState; }

private:
    std::unique_ptr<ibx::DatabaseState> FState;
    std::string FDatabaseName;
    std::vector<std::string> FParams;
    bool FLoginPrompt = false;
};

// A transaction on one database. Params are option lines such as "concurrency" and "nowait"
// (an "isc_tpb_" prefix is allowed); an empty list gives the client's defaults.
// Ending it closes the results still open in it; destroying an active one commits it.
class TIBTransaction {
public:
    TIBTransaction();
    ~TIBTransaction();
    TIBTransaction(const TIBTransaction&) = delete;
    TIBTransaction& operator=(const TIBTransaction&) = delete;

    TIBDatabase* DefaultDatabase() const;
    void SetDefaultDatabase(TIBDatabase* AValue);
    const std::vector<std::string>& Params() const { return FParams; }
    void SetParams(const std::vector<std::string>& AValue);
    void AddParam(const std::string& ALine);

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    ibx::TransactionState& State() const { return *FState; }

private:
    std::unique_ptr<ibx::TransactionState> FState;
    std::vector<std::string> FParams;
};

// One column of a result row, or one named parameter of a statement.
class TIBXSQLVAR {
public:
    TIBXSQLVAR(TIBSQL& AOwner, std::string AName);
    const std::string& Name() const { return FName; }
    bool IsNull() const;
    // NULL gives 0; a value beyond 32 bits raises EIBError naming the field and the value.
    int32_t AsInteger() const;
    // CHAR (with its pad blanks), VARCHAR and BLOB columns; NULL gives the empty text.
    std::string AsString() const;
    // To the whole second; NULL gives 0.
    TDateTime AsDateTime() const;

    void SetAsInteger(int32_t AValue);
    void SetAsString(const std::string& AValue);
    void SetAsDateTime(TDateTime AValue);
    void Clear();

    TIBXSQLVAR(const TIBXSQLVAR&) = delete;
    TIBXSQLVAR& operator=(const TIBXSQLVAR&) = delete;
    ~TIBXSQLVAR();

    ibx::VarState& State() const { return *FState; }

private:
    int32_t Fit(int64_t AValue) const;
    int64_t RoundedReal(double AValue) const;
    TIBSQL& FOwner;
    std::string FName;
    std::unique_ptr<ibx::VarState> FState;
};

// One statement: prepared once (at the first ExecQuery or parameter access) and executed
// many times. With ParamCheck on, ":NAME" in the text marks a named parameter; off, the
// text goes to the server unchanged. ExecQuery opens a query and fetches its first row.
class TIBSQL {
public:
    TIBSQL();
    ~TIBSQL();
    TIBSQL(const TIBSQL&) = delete;
    TIBSQL& operator=(const TIBSQL&) = delete;

    TIBDatabase* Database() const;
    void SetDatabase(TIBDatabase* AValue);
    TIBTransaction* Transaction() const;
    void SetTransaction(TIBTransaction* AValue);
    const std::vector<std::string>& SQL() const { return FSQL; }
    void SetSQL(const std::vector<std::string>& ALines);
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool AValue);

    void Prepare();
    bool Prepared() const;
    void ExecQuery();
    bool Eof() const;
    // Rows fetched so far: 0 right after ExecQuery means an empty result.
    int RecordCount() const;
    void Next();
    void Close();
    bool Open() const;

    int FieldCount() const;
    TIBXSQLVAR& Fields(int AIndex);
    TIBXSQLVAR& FieldByName(std::string_view AName);
    TIBXSQLVAR& ParamByName(std::string_view AName);

    ibx::StatementState& State() const { return *FState; }

private:
    void Unprepare();
    std::unique_ptr<ibx::StatementState> FState;
    std::vector<std::string> FSQL;
    bool FParamCheck = true;
};

// The Firebird client library this process uses: the file, the version it reports (empty when
// it reports none) and its major number (0 then), and one line for each library passed over for it.
struct TClientLibrary {
    std::string Path;
    std::string Version;
    int MajorVersion = 0;
    std::vector<std::string> PassedOver;
};

// Loads the client library if no call has yet; raises EIBError as the first connection would.
const TClientLibrary& ClientLibrary();

// The client's names of the transaction options 1 to 20, without the "isc_tpb_" prefix;
// empty for a number outside that range.
std::string TransactionParamName(int ANumber);

}  // namespace sarvonite

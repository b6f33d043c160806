#pragma once

// The client layer's own state and shared helpers, for the files of this folder only: the
// handles each class holds, which objects know of which, and the status-vector check.

#include <ibase.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "database/FbClient.h"
#include "database/IBX.h"

namespace sarvonite::ibx {

// A database knows the transactions and statements bound to it, so that closing it can end
// and release them; each of those removes itself when it goes or is bound elsewhere.
struct DatabaseState {
    isc_db_handle handle = 0;
    std::vector<TIBTransaction*> transactions;
    std::vector<TIBSQL*> statements;
};

struct TransactionState {
    isc_tr_handle handle = 0;
    TIBDatabase* database = nullptr;
    std::string tpb;
    bool tpbValid = false;
    // Statements running in it: their results close when it ends.
    std::vector<TIBSQL*> statements;
};

// The indicator of a NULL column or parameter.
constexpr short NullIndicator = -1;

struct SqldaDeleter {
    void operator()(XSQLDA* ASqlda) const { std::free(ASqlda); }
};
using SqldaPtr = std::unique_ptr<XSQLDA, SqldaDeleter>;

struct VarState {
    // A column: the described variable and the buffers it points to.
    XSQLVAR* var = nullptr;
    std::vector<char> buffer;
    short indicator = 0;
    // A parameter: the value set by the caller.
    enum class Kind { Null, Integer, Text, DateTime } kind = Kind::Null;
    int32_t integer = 0;
    std::string text;
    // The text as the client takes it, made at each binding (ToColumn).
    std::string clientText;
    ISC_TIMESTAMP timestamp{};
};

// Text of a column of the character set ACharacterSet (its number in the low byte): UTF-8 as the
// client gives it for a column of a character set; the bytes of a column of none (NONE, OCTETS)
// read in the system's code page (Text.h). ToColumn is the way back, for parameters.
std::string FromColumn(const std::string& AText, int ACharacterSet);
std::string ToColumn(const std::string& AUtf8, int ACharacterSet);

struct StatementState {
    TIBDatabase* database = nullptr;
    TIBTransaction* transaction = nullptr;
    isc_stmt_handle handle = 0;
    int statementType = 0;
    bool open = false;
    bool eof = true;
    int recordCount = 0;
    SqldaPtr input;
    SqldaPtr output;
    std::vector<std::unique_ptr<TIBXSQLVAR>> fields;
    std::vector<std::unique_ptr<TIBXSQLVAR>> params;
    // For each "?" of the prepared text, the parameter that fills it.
    std::vector<TIBXSQLVAR*> positions;
    // Described input variables, restored before each binding.
    std::vector<XSQLVAR> described;
    std::vector<std::vector<char>> scratch;
    std::vector<short> indicators;
    std::vector<ISC_QUAD> blobs;
};

// The status vector of a client call: Failed tells, Check raises the client's whole text.
bool Failed(const ISC_STATUS* AStatus);
EIBInterBaseError MakeError(const ISC_STATUS* AStatus);
void Check(const ISC_STATUS* AStatus);

// The ends of a database's, a transaction's or a statement's life that the others trigger.
void EndTransaction(TIBTransaction& ATransaction, bool ACommit);
// Drops the transaction's handle without asking the client (its connection is gone).
void ForgetTransaction(TIBTransaction& ATransaction);
void ReleaseStatement(TIBSQL& AStatement);
// Raises unless the statement's database is connected and its transaction active.
void CheckReady(const TIBSQL& AStatement);

// Text BLOBs, read and written whole within the statement's transaction.
std::string ReadBlob(const TIBSQL& AStatement, const ISC_QUAD& AId);
ISC_QUAD WriteBlob(const TIBSQL& AStatement, const std::string& AText);

template <typename T>
void Unregister(std::vector<T*>& AList, T* AItem) {
    std::erase(AList, AItem);
}

}  // namespace sarvonite::ibx

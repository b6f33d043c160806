/*
 * Wraps the Firebird client's C calls in a connection, a transaction and a statement with its
 * columns and parameters. The three hold plain pointers to one another and register in each
 * other's lists, so that whichever is freed first can clear the pointers the others hold. A
 * statement needs a connected database and an active transaction; ExecQuery then prepares it if
 * necessary, binds the parameters, runs it and fetches the first row, and Next moves on. Client
 * calls report through a status vector, which Check turns into an exception.
 */
#include "database/IBX.h"

#include <ibase.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/Text.h"

namespace sarvonite {

namespace {

// In dialect 3 double quotes enclose names, not texts, and a DATE holds no time of day.
constexpr int SQLDialect = 3;
// 1899-12-30, the day TDateTime counts from, as a Firebird date (days since 1858-11-17).
constexpr ISC_DATE DelphiEpoch = 15018;
constexpr int64_t MSecsPerDay = 86400000;
constexpr short NullIndicator = -1;
constexpr ISC_STATUS EndOfCursor = 100;

// The index is the number of the isc_tpb_ constant and is written as a byte into the parameter
// block, so the order must not change: "read_committed" sits at 15. Slot 0 is a filler, as the
// numbers start at 1.
const std::array<const char*, 21> TransactionParamNames = {
    "",           "consistency", "concurrency", "shared",     "protected",    "exclusive",  "wait",
    "nowait",     "read",        "write",       "lock_read",  "lock_write",   "verb_time",  "commit_time",
    "ignore_limbo", "read_committed", "autocommit", "rec_version", "no_rec_version", "restart_requests",
    "no_auto_undo"};

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// accented bytes may be in a plain char.
std::string Upper(std::string AText) {
    for (char& c : AText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return AText;
}

std::string Lower(std::string AText) {
    for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

EIBInterBaseError MakeError(const ISC_STATUS* AStatus) {
    std::string message;
    char line[1024];
    // fb_interpret moves this pointer along the vector, one message line per call, until it
    // returns 0. It works on a copy because AStatus is needed again for the codes.
    const ISC_STATUS* vector = AStatus;
    while (fb_interpret(line, sizeof line, &vector) > 0) {
        if (!message.empty()) message += "\r\n";
        message += line;
    }
    return EIBInterBaseError(message, isc_sqlcode(AStatus), AStatus[1]);
}

// A successful call also starts its vector with 1 but has 0 as its code, possibly with warnings
// behind it; those do not count as failure.
bool Failed(const ISC_STATUS* AStatus) { return AStatus[0] == 1 && AStatus[1] > 0; }

void Check(const ISC_STATUS* AStatus) {
    if (Failed(AStatus)) throw MakeError(AStatus);
}

struct SqldaDeleter {
    void operator()(XSQLDA* ASqlda) const { std::free(ASqlda); }
};
using SqldaPtr = std::unique_ptr<XSQLDA, SqldaDeleter>;

// sqln is the room for variables, while the client writes the number it needs into sqld. At least
// one is allocated, since the structure itself contains one, and calloc leaves the unused members
// zero.
SqldaPtr NewSqlda(int ACount) {
    ACount = std::max(ACount, 1);
    auto* sqlda = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(ACount)));
    if (!sqlda) throw std::bad_alloc();
    sqlda->version = SQLDA_VERSION1;
    sqlda->sqln = static_cast<ISC_SHORT>(ACount);
    return SqldaPtr(sqlda);
}

TDateTime FromTimestamp(ISC_DATE ADate, ISC_TIME ATime) {
    // Negative day counts carry the time of day forward from the date: -1.25 is 1899-12-29 06:00.
    double days = static_cast<double>(ADate - DelphiEpoch);
    // Times count ten-thousandths of a second, and the integer division drops the part below one
    // second: 216000000 gives 21600 seconds, which is 0.25 of a day.
    double fraction = static_cast<double>(ATime / ISC_TIME_SECONDS_PRECISION) / 86400.0;
    return days >= 0 ? days + fraction : days - fraction;
}

// The reverse of FromTimestamp: -1.25 splits into day -1 and a fraction taken without its sign,
// 21600000 ms, which is 1899-12-29 06:00.
ISC_TIMESTAMP ToTimestamp(TDateTime AValue) {
    double whole = std::trunc(AValue);
    int64_t days = static_cast<int64_t>(whole);
    int64_t msecs = std::llround(std::fabs(AValue - whole) * MSecsPerDay);
    // Rounding can reach a full day: 1.999999999999 gives 86400000 ms, which becomes day 2 at
    // midnight. Negative values carry away from zero, as their fraction does.
    if (msecs >= MSecsPerDay) {
        msecs -= MSecsPerDay;
        days += AValue < 0 ? -1 : 1;
    }
    ISC_TIMESTAMP result;
    result.timestamp_date = static_cast<ISC_DATE>(days + DelphiEpoch);
    // Fractions of a second are dropped.
    result.timestamp_time = static_cast<ISC_TIME>(msecs / 1000 * ISC_TIME_SECONDS_PRECISION);
    return result;
}

// An exponent of 0 or less gives 1.
int64_t Power10(int AExponent) {
    int64_t result = 1;
    while (AExponent-- > 0) result *= 10;
    return result;
}

std::string ScaledToString(int64_t AValue, int AScale) {
    if (AScale >= 0) return std::to_string(AValue * Power10(AScale));
    std::string digits = std::to_string(AValue < 0 ? -AValue : AValue);
    size_t places = static_cast<size_t>(-AScale);
    // Pads so that a digit remains before the point: 5 with scale -2 becomes "005" and then
    // "0.05". The sign is put in front at the end, so it does not count as a digit.
    if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, 1, '.');
    if (AValue < 0) digits.insert(digits.begin(), '-');
    return digits;
}

std::string TimestampToString(const ISC_TIMESTAMP& AValue) {
    struct tm parts;
    isc_decode_timestamp(const_cast<ISC_TIMESTAMP*>(&AValue), &parts);
    char text[64];
    // The layout is fixed because AsString cuts it: the date is the first 10 characters and the
    // time starts at position 11.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

int32_t ParseInteger(const std::string& AText) {
    std::string text = Trim(AText);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The test on end refuses trailing characters, so "12abc" and "12.5" raise instead of giving
    // 12.
    if (text.empty() || *end != '\0' || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        throw EIBError("'" + text + "' is not a valid integer value");
    }
    return static_cast<int32_t>(parsed);
}

// ":NAME" markers become "?", outside texts, quoted names and comments.
std::string ReplaceNamedParams(const std::string& AText, std::vector<std::string>& ANames) {
    std::string result;
    result.reserve(AText.size());
    const size_t size = AText.size();
    for (size_t i = 0; i < size;) {
        char c = AText[i];
        if (c == '\'' || c == '"') {
            // A doubled quote needs no case of its own: 'it''s' is copied as two texts side by
            // side. A quote that is not closed runs to the end of the statement.
            size_t end = AText.find(c, i + 1);
            end = end == std::string::npos ? size : end + 1;
            result.append(AText, i, end - i);
            i = end;
        } else if (c == '-' && i + 1 < size && AText[i + 1] == '-') {
            size_t end = AText.find('\n', i);
            // The line break is left for the next round, which copies it as an ordinary character
            // and so still ends the comment.
            end = end == std::string::npos ? size : end;
            result.append(AText, i, end - i);
            i = end;
        } else if (c == '/' && i + 1 < size && AText[i + 1] == '*') {
            size_t end = AText.find("*/", i + 2);
            end = end == std::string::npos ? size : end + 2;
            result.append(AText, i, end - i);
            i = end;
        } else if (c == ':' && i + 1 < size &&
                   (std::isalnum(static_cast<unsigned char>(AText[i + 1])) || AText[i + 1] == '_')) {
            size_t end = i + 1;
            while (end < size && (std::isalnum(static_cast<unsigned char>(AText[end])) || AText[end] == '_' ||
                                  AText[end] == '$')) {
                ++end;
            }
            // One entry per marker, repeats included, so that ANames[i] belongs to the i-th "?";
            // Prepare relies on that order.
            ANames.push_back(Upper(AText.substr(i + 1, end - i - 1)));
            result += '?';
            i = end;
        } else {
            result += c;
            ++i;
        }
    }
    return result;
}

template <typename T>
void Unregister(std::vector<T*>& AList, T* AItem) {
    // An item that is not in the list leaves it unchanged.
    AList.erase(std::remove(AList.begin(), AList.end(), AItem), AList.end());
}

// Reads the whole blob into memory. The id is valid for the database and transaction given, which
// must still be active.
std::string ReadBlob(isc_db_handle* ADatabase, isc_tr_handle* ATransaction, const ISC_QUAD& AId) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    ISC_QUAD id = AId;
    isc_open_blob2(status, ADatabase, ATransaction, &blob, &id, 0, nullptr);
    Check(status);
    std::string result;
    char segment[32768];
    for (;;) {
        unsigned short length = 0;
        ISC_STATUS code = isc_get_segment(status, &blob, &length, sizeof segment, segment);
        // isc_segment means that the buffer took part of a longer segment, so its bytes count and
        // the loop goes on. Other non-zero codes end the loop, whether for the end of the blob or
        // for a failure.
        if (code != 0 && code != isc_segment) break;
        result.append(segment, length);
    }
    bool failed = status[1] != 0 && status[1] != isc_segstr_eof && status[1] != isc_segment;
    ISC_STATUS_ARRAY closeStatus;
    if (failed) {
        // The blob is closed with a status vector of its own, and the error thrown is the one from
        // reading.
        EIBInterBaseError error = MakeError(status);
        isc_close_blob(closeStatus, &blob);
        throw error;
    }
    isc_close_blob(closeStatus, &blob);
    Check(closeStatus);
    return result;
}

// Creates a blob and returns its id, ready to be bound as a parameter. An empty text writes no
// segment and gives an empty blob.
ISC_QUAD WriteBlob(isc_db_handle* ADatabase, isc_tr_handle* ATransaction, const std::string& AText) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    ISC_QUAD id{};
    isc_create_blob2(status, ADatabase, ATransaction, &blob, &id, 0, nullptr);
    Check(status);
    for (size_t offset = 0; offset < AText.size(); offset += 32768) {
        // A segment's length is an unsigned short, so the text goes in pieces: 70000 bytes travel
        // as 32768, 32768 and 4464.
        auto length = static_cast<unsigned short>(std::min<size_t>(32768, AText.size() - offset));
        isc_put_segment(status, &blob, length, AText.data() + offset);
        if (Failed(status)) {
            EIBInterBaseError error = MakeError(status);
            ISC_STATUS_ARRAY cancelStatus;
            // Cancelling discards the half-written blob; closing would keep it.
            isc_cancel_blob(cancelStatus, &blob);
            throw error;
        }
    }
    isc_close_blob(status, &blob);
    Check(status);
    return id;
}

}  // namespace

std::string TransactionParamName(int ANumber) {
    if (ANumber < 1 || ANumber >= static_cast<int>(TransactionParamNames.size())) return "";
    return TransactionParamNames[ANumber];
}

// ---------------------------------------------------------------- TIBDatabase

struct TIBDatabase::Impl {
    // 0 means not connected. The lists below do not own their objects, which remove themselves
    // when they are destroyed.
    isc_db_handle handle = 0;
    std::vector<TIBTransaction*> transactions;
    std::vector<TIBSQL*> statements;
};

TIBDatabase::TIBDatabase() : FImpl(std::make_unique<Impl>()) {}

TIBDatabase::~TIBDatabase() {
    try {
        Close();
    } catch (const std::exception&) {
        // A lost connection cannot be closed cleanly; its handle is gone all the same.
    }
    // Transactions and statements may outlive the database. With the pointer cleared, their
    // destructors do not reach into its freed lists.
    for (TIBTransaction* transaction : FImpl->transactions) transaction->FDefaultDatabase = nullptr;
    for (TIBSQL* statement : FImpl->statements) statement->FDatabase = nullptr;
}

void TIBDatabase::SetDatabaseName(const std::string& AValue) {
    if (Connected()) throw EIBError("Cannot change the database name of an open connection");
    FDatabaseName = AValue;
}

bool TIBDatabase::Connected() const { return FImpl->handle != 0; }

void TIBDatabase::Open() {
    if (Connected()) return;
    // The block is a version byte, then for each parameter an item code, a length byte and the
    // value: a user "ANNA" is sent as the item, 4 and the four letters.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    for (const std::string& line : FParams) {
        size_t equals = line.find('=');
        std::string name = Lower(Trim(line.substr(0, equals)));
        // Splits at the first "=", so a password may itself contain one. The value is not trimmed,
        // unlike the name.
        std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        char item;
        if (name == "user_name") item = isc_dpb_user_name;
        else if (name == "password") item = isc_dpb_password;
        else throw EIBError("Unknown database parameter: " + name);
        // The length is stored in a single byte.
        if (value.size() > 255) throw EIBError("Database parameter too long: " + name);
        dpb += item;
        dpb += static_cast<char>(value.size());
        dpb += value;
    }
    ISC_STATUS_ARRAY status;
    isc_db_handle handle = 0;
    isc_attach_database(status, static_cast<short>(FDatabaseName.size()), FDatabaseName.c_str(), &handle,
                        static_cast<short>(dpb.size()), dpb.data());
    Check(status);
    // Stored after the check, so a failed attach leaves the object disconnected.
    FImpl->handle = handle;
}

void TIBDatabase::Close() {
    if (!Connected()) return;
    // Whatever fails on the way, the connection ends closed.
    for (TIBTransaction* transaction : FImpl->transactions) {
        if (transaction->InTransaction()) {
            try {
                transaction->EndTransaction(false);
            } catch (const EIBError&) {
                // The rollback could not reach the server, so the handle is just forgotten;
                // InTransaction then answers false.
                transaction->DetachFromDatabase();
            }
        }
    }
    for (TIBSQL* statement : FImpl->statements) statement->ReleaseHandle();
    ISC_STATUS_ARRAY status;
    isc_detach_database(status, &FImpl->handle);
    // Cleared before the check, so the object counts as closed even when the detach raises.
    FImpl->handle = 0;
    Check(status);
}

// ---------------------------------------------------------------- TIBTransaction

struct TIBTransaction::Impl {
    isc_tr_handle handle = 0;
    std::string tpb;
    // False after a change of the parameters; StartTransaction then rebuilds the block, and
    // otherwise reuses it.
    bool tpbValid = false;
    std::vector<TIBSQL*> statements;
};

TIBTransaction::TIBTransaction() : FImpl(std::make_unique<Impl>()) {}

// A transaction still active is committed, and a failure of that commit is swallowed. Whoever
// wants its work undone or needs to know of a failure must call Rollback or Commit before.
TIBTransaction::~TIBTransaction() {
    if (InTransaction()) {
        try {
            EndTransaction(true);
        } catch (const std::exception&) {
        }
    }
    for (TIBSQL* statement : FImpl->statements) statement->FTransaction = nullptr;
    if (FDefaultDatabase) Unregister(FDefaultDatabase->FImpl->transactions, this);
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* AValue) {
    if (AValue == FDefaultDatabase) return;
    // The handle belongs to the connection on which the transaction was started.
    if (InTransaction()) throw EIBError("Cannot change the database of an active transaction");
    if (FDefaultDatabase) Unregister(FDefaultDatabase->FImpl->transactions, this);
    FDefaultDatabase = AValue;
    if (AValue) AValue->FImpl->transactions.push_back(this);
}

void TIBTransaction::SetParams(const std::vector<std::string>& AValue) {
    FParams = AValue;
    FImpl->tpbValid = false;
}

void TIBTransaction::AddParam(const std::string& ALine) {
    FParams.push_back(ALine);
    FImpl->tpbValid = false;
}

bool TIBTransaction::InTransaction() const { return FImpl->handle != 0; }

void TIBTransaction::StartTransaction() {
    if (InTransaction()) throw EIBError("Transaction is already active");
    if (!FDefaultDatabase) throw EIBError("Transaction has no database");
    if (!FDefaultDatabase->Connected()) throw EIBError("Database not connected");
    if (!FImpl->tpbValid) {
        std::string tpb;
        for (const std::string& line : FParams) {
            std::string name = Lower(Trim(line));
            // The prefix is optional: "isc_tpb_read_committed" and "read_committed" both find
            // index 15.
            if (name.rfind("isc_tpb_", 0) == 0) name.erase(0, 8);
            // Starts at 1, so that an empty line raises as unknown instead of matching the filler
            // in slot 0.
            auto found = std::find(TransactionParamNames.begin() + 1, TransactionParamNames.end(), name);
            if (found == TransactionParamNames.end()) throw EIBError("Unknown transaction parameter: " + line);
            tpb += static_cast<char>(found - TransactionParamNames.begin());
        }
        // Without parameters the block stays empty and is passed as null, which leaves the choice
        // to the client's defaults.
        if (!tpb.empty()) tpb.insert(tpb.begin(), static_cast<char>(isc_tpb_version3));
        FImpl->tpb = tpb;
        FImpl->tpbValid = true;
    }
    ISC_STATUS_ARRAY status;
    isc_start_transaction(status, &FImpl->handle, 1, &FDefaultDatabase->FImpl->handle,
                          static_cast<unsigned short>(FImpl->tpb.size()),
                          FImpl->tpb.empty() ? nullptr : FImpl->tpb.data());
    Check(status);
}

void TIBTransaction::EndTransaction(bool ACommit) {
    if (!InTransaction()) throw EIBError("Transaction is not active");
    // Open cursors are closed before the transaction ends, which also sets their FOpen to false.
    // The statements stay prepared and can run again in the next transaction.
    for (TIBSQL* statement : FImpl->statements) {
        if (statement->Open()) {
            try {
                statement->Close();
            } catch (const EIBError&) {
                // The transaction's end closes the cursor on the server anyway.
            }
        }
    }
    ISC_STATUS_ARRAY status;
    if (ACommit) isc_commit_transaction(status, &FImpl->handle);
    else isc_rollback_transaction(status, &FImpl->handle);
    // The client clears the handle on success alone, so after a failed commit the transaction
    // still counts as active and can be rolled back.
    Check(status);
}

void TIBTransaction::DetachFromDatabase() { FImpl->handle = 0; }

void TIBTransaction::Commit() { EndTransaction(true); }

void TIBTransaction::Rollback() { EndTransaction(false); }

// ---------------------------------------------------------------- TIBXSQLVAR

struct TIBXSQLVAR::Impl {
    // A column: the described variable and the buffers it points to.
    XSQLVAR* var = nullptr;
    std::vector<char> buffer;
    short indicator = 0;
    // A parameter: the value set by the caller.
    enum class Kind { Null, Integer, Text, DateTime } kind = Kind::Null;
    int32_t integer = 0;
    std::string text;
    ISC_TIMESTAMP timestamp{};
};

TIBXSQLVAR::TIBXSQLVAR(TIBSQL* AOwner, std::string AName)
    : FOwner(AOwner), FName(std::move(AName)), FImpl(std::make_unique<Impl>()) {}

TIBXSQLVAR::~TIBXSQLVAR() = default;

bool TIBXSQLVAR::IsNull() const {
    if (!FImpl->var) return FImpl->kind == Impl::Kind::Null;
    // The low bit of sqltype marks a variable that may be NULL; without it the indicator has no
    // meaning.
    return (FImpl->var->sqltype & 1) && FImpl->indicator == NullIndicator;
}

// NULL gives 0, so a caller that must tell the two apart asks IsNull first.
int32_t TIBXSQLVAR::AsInteger() const {
    if (!FImpl->var) {
        if (FImpl->kind == Impl::Kind::Null) return 0;
        if (FImpl->kind == Impl::Kind::Integer) return FImpl->integer;
        return ParseInteger(AsString());
    }
    if (IsNull()) return 0;
    const XSQLVAR& var = *FImpl->var;
    const char* data = FImpl->buffer.data();
    int64_t value;
    // Masks the NULL flag out, leaving the bare type code.
    switch (var.sqltype & ~1) {
        case SQL_SHORT: value = *reinterpret_cast<const ISC_SHORT*>(data); break;
        case SQL_LONG: value = *reinterpret_cast<const ISC_LONG*>(data); break;
        case SQL_INT64: value = *reinterpret_cast<const ISC_INT64*>(data); break;
        case SQL_BOOLEAN: return *reinterpret_cast<const FB_BOOLEAN*>(data) ? 1 : 0;
        case SQL_FLOAT: return static_cast<int32_t>(std::lround(*reinterpret_cast<const float*>(data)));
        // Floating values are rounded to the nearest integer, while scaled ones are cut further
        // down.
        case SQL_DOUBLE: return static_cast<int32_t>(std::llround(*reinterpret_cast<const double*>(data)));
        case SQL_TEXT:
        case SQL_VARYING:
        case SQL_BLOB: return ParseInteger(AsString());
        default: throw EIBError("Field \"" + FName + "\" cannot be read as an integer");
    }
    // Stored digits are divided back, cutting toward zero: NUMERIC 12.99 is 1299 with scale -2 and
    // gives 12.
    if (var.sqlscale < 0) value /= Power10(-var.sqlscale);
    // Wider integers keep their low 32 bits.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

std::string TIBXSQLVAR::AsString() const {
    if (!FImpl->var) {
        switch (FImpl->kind) {
            case Impl::Kind::Null: return "";
            case Impl::Kind::Integer: return std::to_string(FImpl->integer);
            case Impl::Kind::Text: return FImpl->text;
            case Impl::Kind::DateTime: return TimestampToString(FImpl->timestamp);
        }
    }
    if (IsNull()) return "";
    const XSQLVAR& var = *FImpl->var;
    const char* data = FImpl->buffer.data();
    switch (var.sqltype & ~1) {
        // A CHAR column comes back at its full length, padding spaces included.
        case SQL_TEXT: return std::string(data, static_cast<size_t>(var.sqllen));
        case SQL_VARYING: {
            ISC_USHORT length;
            // A VARCHAR's buffer starts with a two-byte length; the bytes after it may be left
            // over from a longer earlier row.
            std::memcpy(&length, data, sizeof length);
            return std::string(data + sizeof length, length);
        }
        case SQL_SHORT: return ScaledToString(*reinterpret_cast<const ISC_SHORT*>(data), var.sqlscale);
        case SQL_LONG: return ScaledToString(*reinterpret_cast<const ISC_LONG*>(data), var.sqlscale);
        case SQL_INT64: return ScaledToString(*reinterpret_cast<const ISC_INT64*>(data), var.sqlscale);
        case SQL_FLOAT: return std::to_string(*reinterpret_cast<const float*>(data));
        case SQL_DOUBLE: return std::to_string(*reinterpret_cast<const double*>(data));
        case SQL_BOOLEAN: return *reinterpret_cast<const FB_BOOLEAN*>(data) ? "True" : "False";
        case SQL_TIMESTAMP: return TimestampToString(*reinterpret_cast<const ISC_TIMESTAMP*>(data));
        case SQL_TYPE_DATE: return TimestampToString({*reinterpret_cast<const ISC_DATE*>(data), 0}).substr(0, 10);
        case SQL_TYPE_TIME:
            // A time has no date, so a day is lent to it for the conversion and then cut off with
            // the first 11 characters.
            return TimestampToString({DelphiEpoch, *reinterpret_cast<const ISC_TIME*>(data)}).substr(11);
        case SQL_BLOB:
            // The buffer holds a blob's id, not its text, so the content is fetched here and the
            // transaction must still be active at this moment.
            FOwner->CheckOpen();
            return ReadBlob(&FOwner->FDatabase->FImpl->handle, &FOwner->FTransaction->FImpl->handle,
                            *reinterpret_cast<const ISC_QUAD*>(data));
        default: throw EIBError("Field \"" + FName + "\" cannot be read as a text");
    }
}

// NULL gives 0, which as a date is 1899-12-30 at midnight. Unlike AsInteger, this does not convert
// texts: they raise.
TDateTime TIBXSQLVAR::AsDateTime() const {
    if (!FImpl->var) {
        if (FImpl->kind == Impl::Kind::DateTime)
            return FromTimestamp(FImpl->timestamp.timestamp_date, FImpl->timestamp.timestamp_time);
        if (FImpl->kind == Impl::Kind::Null) return 0;
        throw EIBError("Parameter \"" + FName + "\" does not hold a date and time");
    }
    if (IsNull()) return 0;
    const char* data = FImpl->buffer.data();
    switch (FImpl->var->sqltype & ~1) {
        case SQL_TIMESTAMP: {
            const auto* value = reinterpret_cast<const ISC_TIMESTAMP*>(data);
            return FromTimestamp(value->timestamp_date, value->timestamp_time);
        }
        case SQL_TYPE_DATE: return FromTimestamp(*reinterpret_cast<const ISC_DATE*>(data), 0);
        // On the epoch day the day count is 0, so the result is the bare fraction: 06:00 gives
        // 0.25.
        case SQL_TYPE_TIME: return FromTimestamp(DelphiEpoch, *reinterpret_cast<const ISC_TIME*>(data));
        default: throw EIBError("Field \"" + FName + "\" cannot be read as a date and time");
    }
}

void TIBXSQLVAR::SetAsInteger(int32_t AValue) {
    FImpl->kind = Impl::Kind::Integer;
    FImpl->integer = AValue;
}

void TIBXSQLVAR::SetAsString(const std::string& AValue) {
    FImpl->kind = Impl::Kind::Text;
    // The length is not tested here; a text that is too long raises when the statement is
    // executed.
    FImpl->text = AValue;
}

void TIBXSQLVAR::SetAsDateTime(TDateTime AValue) {
    FImpl->kind = Impl::Kind::DateTime;
    FImpl->timestamp = ToTimestamp(AValue);
}

void TIBXSQLVAR::Clear() { FImpl->kind = Impl::Kind::Null; }

// ---------------------------------------------------------------- TIBSQL

struct TIBSQL::Impl {
    isc_stmt_handle handle = 0;
    int statementType = 0;
    // The fields hold pointers into output, so both are built together in Prepare and dropped
    // together in ReleaseHandle.
    SqldaPtr input;
    SqldaPtr output;
    std::vector<std::unique_ptr<TIBXSQLVAR>> fields;
    std::vector<std::unique_ptr<TIBXSQLVAR>> params;
    // For each "?" of the prepared text, the parameter that fills it.
    std::vector<TIBXSQLVAR*> positions;
    // Described input variables, restored before each binding.
    std::vector<XSQLVAR> described;
    // Memory that a variable can point at when its value is NULL or an empty text.
    std::vector<std::vector<char>> scratch;
    std::vector<short> indicators;
    std::vector<ISC_QUAD> blobs;
};

TIBSQL::TIBSQL() : FImpl(std::make_unique<Impl>()) {}

TIBSQL::~TIBSQL() {
    try {
        Close();
    } catch (const std::exception&) {
    }
    // Needed even when Close has failed: it drops the prepared statement and ignores errors, as a
    // destructor must not throw.
    ReleaseHandle();
    if (FTransaction) Unregister(FTransaction->FImpl->statements, this);
    if (FDatabase) Unregister(FDatabase->FImpl->statements, this);
}

void TIBSQL::SetDatabase(TIBDatabase* AValue) {
    if (AValue == FDatabase) return;
    // Done while FDatabase is still the old one, since the handle belongs to that connection.
    Unprepare();
    if (FDatabase) Unregister(FDatabase->FImpl->statements, this);
    FDatabase = AValue;
    if (AValue) AValue->FImpl->statements.push_back(this);
}

void TIBSQL::SetTransaction(TIBTransaction* AValue) {
    if (AValue == FTransaction) return;
    // The cursor lives in the old transaction, but the prepared statement survives the change.
    if (FOpen) Close();
    if (FTransaction) Unregister(FTransaction->FImpl->statements, this);
    FTransaction = AValue;
    if (AValue) AValue->FImpl->statements.push_back(this);
}

void TIBSQL::SetSQL(const std::vector<std::string>& ALines) {
    // Discards the fields and parameters even when the text is the same, so references obtained
    // from FieldByName or ParamByName end here, and values set before are lost.
    Unprepare();
    FSQL = ALines;
}

void TIBSQL::SetParamCheck(bool AValue) {
    if (AValue == FParamCheck) return;
    Unprepare();
    FParamCheck = AValue;
}

bool TIBSQL::Prepared() const { return FImpl->handle != 0; }

void TIBSQL::Unprepare() {
    if (FOpen) Close();
    ReleaseHandle();
}

// Drops the handle and all that was described for it, without reporting an error. That lets
// destructors and TIBDatabase::Close call it on a connection that may already be gone.
void TIBSQL::ReleaseHandle() {
    FOpen = false;
    FEof = true;
    if (FImpl->handle) {
        ISC_STATUS_ARRAY status;
        isc_dsql_free_statement(status, &FImpl->handle, DSQL_drop);
        FImpl->handle = 0;
    }
    FImpl->fields.clear();
    FImpl->params.clear();
    FImpl->positions.clear();
    FImpl->input.reset();
    FImpl->output.reset();
}

void TIBSQL::CheckOpen() const {
    if (!FDatabase) throw EIBError("Statement has no database");
    if (!FDatabase->Connected()) throw EIBError("Database not connected");
    if (!FTransaction) throw EIBError("Statement has no transaction");
    if (!FTransaction->InTransaction()) throw EIBError("Transaction is not active");
}

void TIBSQL::Prepare() {
    if (Prepared()) return;
    CheckOpen();
    std::string text;
    for (const std::string& line : FSQL) {
        // A line break rather than a space, so that a "--" comment ends with its own line.
        if (!text.empty()) text += '\n';
        text += line;
    }
    std::vector<std::string> names;
    if (FParamCheck) text = ReplaceNamedParams(text, names);
    if (Trim(text).empty()) throw EIBError("Empty query");

    ISC_STATUS_ARRAY status;
    isc_stmt_handle handle = 0;
    isc_dsql_allocate_statement(status, &FDatabase->FImpl->handle, &handle);
    Check(status);
    try {
        SqldaPtr output = NewSqlda(16);
        isc_dsql_prepare(status, &FTransaction->FImpl->handle, &handle, 0, text.c_str(), SQLDialect, output.get());
        Check(status);
        // The first structure has room for 16 columns. When the statement has more, sqld tells how
        // many, and a second call describes them into one of the right size.
        if (output->sqld > output->sqln) {
            output = NewSqlda(output->sqld);
            isc_dsql_describe(status, &handle, SQLDA_VERSION1, output.get());
            Check(status);
        }
        SqldaPtr input = NewSqlda(16);
        isc_dsql_describe_bind(status, &handle, SQLDA_VERSION1, input.get());
        Check(status);
        if (input->sqld > input->sqln) {
            input = NewSqlda(input->sqld);
            isc_dsql_describe_bind(status, &handle, SQLDA_VERSION1, input.get());
            Check(status);
        }
        char item = isc_info_sql_stmt_type;
        char info[16];
        isc_dsql_sql_info(status, &handle, 1, &item, sizeof info, info);
        Check(status);
        int statementType = 0;
        if (info[0] == isc_info_sql_stmt_type) {
            // The reply is the item byte, a two-byte length and then the value, so the type starts
            // at offset 3.
            short length = static_cast<short>(isc_vax_integer(info + 1, 2));
            statementType = static_cast<int>(isc_vax_integer(info + 3, length));
        }
        // A "?" written directly in the text is the usual cause: "A = ? AND B = :B" has two inputs
        // but one name, and the first would have no value to bind.
        if (FParamCheck && names.size() != static_cast<size_t>(input->sqld)) {
            throw EIBError("The statement's parameters do not match its named markers");
        }

        FImpl->fields.clear();
        for (int i = 0; i < output->sqld; ++i) {
            XSQLVAR& var = output->sqlvar[i];
            auto field = std::unique_ptr<TIBXSQLVAR>(new TIBXSQLVAR(this, std::string(var.aliasname, var.aliasname_length)));
            // A VARCHAR needs two bytes more for the length in front: 20 bytes of text take a
            // buffer of 22.
            size_t size = static_cast<size_t>(var.sqllen) + ((var.sqltype & ~1) == SQL_VARYING ? sizeof(ISC_USHORT) : 0);
            field->FImpl->buffer.assign(std::max<size_t>(size, 1), 0);
            field->FImpl->var = &var;
            // The client writes straight into the field's buffer, so each fetch replaces the
            // values of the row before.
            var.sqldata = field->FImpl->buffer.data();
            var.sqlind = &field->FImpl->indicator;
            FImpl->fields.push_back(std::move(field));
        }
        FImpl->params.clear();
        FImpl->positions.clear();
        // A name used twice shares one parameter: ":A, :B, :A" gives the parameters A and B and
        // the positions A, B, A.
        for (const std::string& name : names) {
            auto found = std::find_if(FImpl->params.begin(), FImpl->params.end(),
                                      [&](const auto& param) { return param->FName == name; });
            if (found == FImpl->params.end()) {
                FImpl->params.push_back(std::unique_ptr<TIBXSQLVAR>(new TIBXSQLVAR(this, name)));
                found = std::prev(FImpl->params.end());
            }
            FImpl->positions.push_back(found->get());
        }
        FImpl->described.assign(input->sqlvar, input->sqlvar + input->sqld);
        FImpl->scratch.assign(input->sqld, {});
        FImpl->indicators.assign(input->sqld, 0);
        FImpl->blobs.assign(input->sqld, {});
        for (int i = 0; i < input->sqld; ++i) {
            FImpl->scratch[i].assign(static_cast<size_t>(input->sqlvar[i].sqllen) + sizeof(ISC_USHORT) + 8, 0);
        }
        // Moving the smart pointer leaves the structure at its address, so the fields' pointers to
        // their variables stay valid.
        FImpl->input = std::move(input);
        FImpl->output = std::move(output);
        FImpl->statementType = statementType;
        // Set last, because a non-zero handle is what makes Prepared answer true.
        FImpl->handle = handle;
    } catch (...) {
        // Until the end the handle belongs to this method alone, so it is dropped here. The fields
        // go too, as they point into the output structure that is freed with the failure.
        isc_dsql_free_statement(status, &handle, DSQL_drop);
        FImpl->fields.clear();
        throw;
    }
}

void TIBSQL::BindParams() {
    XSQLDA& input = *FImpl->input;
    for (int i = 0; i < input.sqld; ++i) {
        XSQLVAR& var = input.sqlvar[i];
        const XSQLVAR& described = FImpl->described[i];
        // Binding overwrites type, length and scale, so a second execution must start again from
        // what the server described; otherwise it would build on the previous value's type.
        var = described;
        var.sqlind = &FImpl->indicators[i];
        FImpl->indicators[i] = 0;
        const TIBXSQLVAR::Impl& value = *FImpl->positions[i]->FImpl;
        const bool toBlob = (described.sqltype & ~1) == SQL_BLOB &&
                            (value.kind == TIBXSQLVAR::Impl::Kind::Text || value.kind == TIBXSQLVAR::Impl::Kind::Integer);
        if (toBlob) {
            // A value for a BLOB column travels as a blob of its text.
            const std::string text =
                value.kind == TIBXSQLVAR::Impl::Kind::Text ? value.text : std::to_string(value.integer);
            // Written anew at each execution, within the current transaction.
            FImpl->blobs[i] = WriteBlob(&FDatabase->FImpl->handle, &FTransaction->FImpl->handle, text);
            var.sqldata = reinterpret_cast<char*>(&FImpl->blobs[i]);
            // The low bit tells the client to look at the indicator, which is 0 here for a value
            // that is present.
            var.sqltype = SQL_BLOB | 1;
            continue;
        }
        switch (value.kind) {
            case TIBXSQLVAR::Impl::Kind::Null:
                var.sqltype = static_cast<ISC_SHORT>(described.sqltype | 1);
                // The value is not used for NULL, but the pointer still refers to real memory.
                var.sqldata = FImpl->scratch[i].data();
                FImpl->indicators[i] = NullIndicator;
                break;
            case TIBXSQLVAR::Impl::Kind::Integer:
                // The value goes in its own type, whatever the column's is, and the server
                // converts it.
                var.sqltype = SQL_LONG | 1;
                var.sqllen = sizeof(ISC_LONG);
                var.sqlscale = 0;
                var.sqlsubtype = 0;
                var.sqldata = const_cast<char*>(reinterpret_cast<const char*>(&value.integer));
                break;
            case TIBXSQLVAR::Impl::Kind::Text:
                if (value.text.size() > 32765) throw EIBError("Parameter \"" + FImpl->positions[i]->FName + "\" too long");
                // For a text variable the subtype is its character set, so a text column keeps its
                // own. Another column's subtype means something else and would be misread as a
                // character set.
                if ((described.sqltype & ~1) != SQL_TEXT && (described.sqltype & ~1) != SQL_VARYING) var.sqlsubtype = 0;
                var.sqltype = SQL_TEXT | 1;
                var.sqllen = static_cast<ISC_SHORT>(value.text.size());
                var.sqlscale = 0;
                // An empty text has length 0 and points at the scratch buffer.
                var.sqldata = const_cast<char*>(value.text.empty() ? FImpl->scratch[i].data() : value.text.data());
                break;
            case TIBXSQLVAR::Impl::Kind::DateTime:
                var.sqltype = SQL_TIMESTAMP | 1;
                var.sqllen = sizeof(ISC_TIMESTAMP);
                var.sqlscale = 0;
                var.sqlsubtype = 0;
                var.sqldata = const_cast<char*>(reinterpret_cast<const char*>(&value.timestamp));
                break;
        }
    }
}

void TIBSQL::ExecQuery() {
    CheckOpen();
    // An open cursor must be closed before the same statement can be executed again.
    if (FOpen) Close();
    Prepare();
    BindParams();
    // The client expects null when the statement takes no parameters.
    XSQLDA* input = FImpl->input->sqld > 0 ? FImpl->input.get() : nullptr;
    ISC_STATUS_ARRAY status;
    FRecordCount = 0;
    FEof = true;
    switch (FImpl->statementType) {
        case isc_info_sql_stmt_select:
        case isc_info_sql_stmt_select_for_upd:
            isc_dsql_execute(status, &FTransaction->FImpl->handle, &FImpl->handle, SQLDA_VERSION1, input);
            Check(status);
            FOpen = true;
            FEof = false;
            // Fetches the first row at once, so after ExecQuery RecordCount is 1 when there is a
            // row and 0 when there is none; it is not the size of the result.
            Next();
            break;
        case isc_info_sql_stmt_exec_procedure:
            // A procedure returns its single row with the call, straight into the output buffers.
            // No cursor opens, so the fields can be read, but Next raises.
            isc_dsql_execute2(status, &FTransaction->FImpl->handle, &FImpl->handle, SQLDA_VERSION1, input,
                              FImpl->output->sqld > 0 ? FImpl->output.get() : nullptr);
            Check(status);
            FRecordCount = FImpl->output->sqld > 0 ? 1 : 0;
            FEof = FRecordCount == 0;
            break;
        default:
            isc_dsql_execute(status, &FTransaction->FImpl->handle, &FImpl->handle, SQLDA_VERSION1, input);
            Check(status);
            break;
    }
}

void TIBSQL::Next() {
    if (!FOpen) throw EIBError("The statement has no open result");
    if (FEof) return;
    ISC_STATUS_ARRAY status;
    ISC_STATUS code = isc_dsql_fetch(status, &FImpl->handle, SQLDA_VERSION1, FImpl->output.get());
    // The end of the rows is a return value, not an error. FOpen stays true, and further calls of
    // Next do nothing.
    if (code == EndOfCursor) {
        FEof = true;
        return;
    }
    Check(status);
    ++FRecordCount;
}

void TIBSQL::Close() {
    if (!FOpen) return;
    // Cleared before the call, so a close that fails is not attempted again by the destructor.
    FOpen = false;
    FEof = true;
    ISC_STATUS_ARRAY status;
    // DSQL_close ends the cursor and keeps the statement prepared, whereas DSQL_drop in
    // ReleaseHandle gives it up.
    isc_dsql_free_statement(status, &FImpl->handle, DSQL_close);
    Check(status);
}

int TIBSQL::FieldCount() const { return static_cast<int>(FImpl->fields.size()); }

TIBXSQLVAR& TIBSQL::Fields(int AIndex) {
    if (AIndex < 0 || AIndex >= FieldCount()) throw EIBError("Field index out of range: " + std::to_string(AIndex));
    return *FImpl->fields[AIndex];
}

TIBXSQLVAR& TIBSQL::FieldByName(std::string_view AName) {
    for (auto& field : FImpl->fields) {
        // Case is ignored and the first match wins, so of two columns with the same alias the
        // second can be reached through Fields alone.
        if (SameText(field->FName, AName)) return *field;
    }
    throw EIBError("Field \"" + std::string(AName) + "\" not found");
}

TIBXSQLVAR& TIBSQL::ParamByName(std::string_view AName) {
    // The parameters are known once the statement is prepared, so this needs a connected database
    // and an active transaction. Values set here stay for later executions until they are changed
    // or the statement is unprepared.
    Prepare();
    for (auto& param : FImpl->params) {
        if (SameText(param->FName, AName)) return *param;
    }
    throw EIBError("Parameter \"" + std::string(AName) + "\" not found");
}

}  // namespace sarvonite

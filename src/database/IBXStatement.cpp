// TIBSQL: a statement prepared once and executed many times, its named parameters bound by
// position, its result fetched row by row.

#include <algorithm>

#include "database/IBXConvert.h"
#include "database/IBXPrivate.h"
#include "platform/Text.h"

namespace sarvonite {

using namespace ibx;

namespace {

// In dialect 3 double quotes enclose names and single quotes enclose texts.
constexpr int SQLDialect = 3;
// What isc_dsql_fetch returns when no row is left; it is not an error.
constexpr ISC_STATUS EndOfCursor = 100;
// Stays below 32767, the most the signed 16-bit sqllen can hold.
constexpr size_t MaxTextParam = 32765;

// Allocates room for ACount variables, at least one, all zeroed. sqln tells the client how many
// fit; the client reports in sqld how many there are, which may be more.
SqldaPtr NewSqlda(int ACount) {
    ACount = std::max(ACount, 1);
    auto* sqlda = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(ACount)));
    if (!sqlda) throw std::bad_alloc();
    sqlda->version = SQLDA_VERSION1;
    sqlda->sqln = static_cast<ISC_SHORT>(ACount);
    return SqldaPtr(sqlda);
}

std::string JoinLines(const std::vector<std::string>& ALines) {
    std::string text;
    for (const std::string& line : ALines) {
        // Lines are joined by a newline rather than a blank, so that a "--" comment ends with its
        // own line. Empty lines at the start vanish: "", "a", "", "b" gives "a", an empty line and
        // "b".
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// The described result columns, or the input variables, grown to their real count.
SqldaPtr DescribeOutput(isc_stmt_handle& AHandle, SqldaPtr AOutput) {
    // Prepare offers room for 16 columns. For a query with 20 the client sets sqld to 20 but
    // describes no more than fit, so a larger area is made and the description asked for again.
    // With 16 or fewer the first answer stands.
    if (AOutput->sqld <= AOutput->sqln) return AOutput;
    AOutput = NewSqlda(AOutput->sqld);
    ISC_STATUS_ARRAY status;
    FbClient().isc_dsql_describe(status, &AHandle, SQLDA_VERSION1, AOutput.get());
    Check(status);
    return AOutput;
}

// isc_dsql_prepare describes only the output, so the input needs a call of its own: first with
// room for 16 variables, then again with the exact count if there are more.
SqldaPtr DescribeInput(isc_stmt_handle& AHandle) {
    ISC_STATUS_ARRAY status;
    SqldaPtr input = NewSqlda(16);
    FbClient().isc_dsql_describe_bind(status, &AHandle, SQLDA_VERSION1, input.get());
    Check(status);
    if (input->sqld > input->sqln) {
        input = NewSqlda(input->sqld);
        FbClient().isc_dsql_describe_bind(status, &AHandle, SQLDA_VERSION1, input.get());
        Check(status);
    }
    return input;
}

// Asks the client for the kind of the prepared statement. The reply is an item byte, a two-byte
// length and the value, least significant byte first: a length of 4 followed by 1, 0, 0, 0 reads
// as 1. A reply that starts with another item gives 0, which sends ExecQuery to its default
// branch.
int StatementType(isc_stmt_handle& AHandle) {
    ISC_STATUS_ARRAY status;
    char item = isc_info_sql_stmt_type;
    char info[16];
    FbClient().isc_dsql_sql_info(status, &AHandle, 1, &item, sizeof info, info);
    Check(status);
    if (info[0] != isc_info_sql_stmt_type) return 0;
    const auto length = static_cast<short>(FbClient().isc_vax_integer(info + 1, 2));
    return static_cast<int>(FbClient().isc_vax_integer(info + 3, length));
}

// One column per described variable, each with the buffers the client fetches into.
void MakeFields(TIBSQL& AStatement, XSQLDA& AOutput) {
    StatementState& state = AStatement.State();
    state.fields.clear();
    for (int i = 0; i < AOutput.sqld; ++i) {
        XSQLVAR& var = AOutput.sqlvar[i];
        // Each field lives on the heap, so the buffer and indicator addresses handed to the client
        // below survive the growth of the vector.
        auto field = std::make_unique<TIBXSQLVAR>(AStatement, std::string(var.aliasname, var.aliasname_length));
        VarState& column = field->State();
        // The lowest bit of sqltype only marks a nullable column and is masked off before
        // comparing. A VARYING value arrives with a two-byte length in front that sqllen does not
        // count: a sqllen of 40 needs 42 bytes.
        const size_t size = static_cast<size_t>(var.sqllen) + ((var.sqltype & ~1) == SQL_VARYING ? sizeof(ISC_USHORT) : 0);
        column.buffer.assign(std::max<size_t>(size, 1), 0);
        column.var = &var;
        var.sqldata = column.buffer.data();
        var.sqlind = &column.indicator;
        state.fields.push_back(std::move(field));
    }
}

// One parameter per distinct name; each "?" position points at the parameter that fills it.
void MakeParams(TIBSQL& AStatement, const std::vector<std::string>& ANames, const XSQLDA& AInput) {
    StatementState& state = AStatement.State();
    state.params.clear();
    state.positions.clear();
    // The names ID, NAME, ID make two parameters and three positions, pointing to ID, NAME and ID
    // again. Names compare exactly because the rewriter has upper-cased them. Positions point at
    // the parameters themselves, not at the vector's slots, so adding more does not disturb them.
    for (const std::string& name : ANames) {
        auto found = std::find_if(state.params.begin(), state.params.end(),
                                  [&](const auto& param) { return param->Name() == name; });
        if (found == state.params.end()) {
            state.params.push_back(std::make_unique<TIBXSQLVAR>(AStatement, name));
            found = std::prev(state.params.end());
        }
        state.positions.push_back(found->get());
    }
    // Binding overwrites type, length and scale in the input area, so the server's description is
    // copied aside for the next execution to start from. The vectors below get their full size
    // here, and binding then stores addresses of their elements in the input area.
    state.described.assign(AInput.sqlvar, AInput.sqlvar + AInput.sqld);
    state.scratch.assign(AInput.sqld, {});
    state.indicators.assign(AInput.sqld, 0);
    state.blobs.assign(AInput.sqld, {});
    for (int i = 0; i < AInput.sqld; ++i) {
        state.scratch[i].assign(static_cast<size_t>(AInput.sqlvar[i].sqllen) + sizeof(ISC_USHORT) + 8, 0);
    }
}

// Sets the input variable AIndex from the value its parameter holds.
void BindValue(TIBSQL& AStatement, int AIndex) {
    StatementState& state = AStatement.State();
    XSQLVAR& var = state.input->sqlvar[AIndex];
    const XSQLVAR& described = state.described[AIndex];
    const TIBXSQLVAR& param = *state.positions[AIndex];
    VarState& value = param.State();
    // Starts again from the description, since the last execution may have bound a value of
    // another kind. Each branch then sets the nullable bit in sqltype, without which the client
    // would not look at the indicator.
    var = described;
    var.sqlind = &state.indicators[AIndex];
    state.indicators[AIndex] = 0;
    // Values go unscaled and the server converts them to the column's type. With the described
    // scale of -2 left in place, the integer 5 would arrive in a NUMERIC(9,2) column as 0.05.
    var.sqlscale = 0;
    switch (value.kind) {
        case VarState::Kind::Null:
            // A NULL keeps the described type and scale; only the indicator carries meaning, and
            // sqldata points at the zeroed scratch buffer.
            var.sqltype = static_cast<ISC_SHORT>(described.sqltype | 1);
            var.sqlscale = described.sqlscale;
            var.sqldata = state.scratch[AIndex].data();
            state.indicators[AIndex] = NullIndicator;
            break;
        case VarState::Kind::Integer:
            var.sqltype = SQL_LONG | 1;
            var.sqllen = sizeof(ISC_LONG);
            var.sqlsubtype = 0;
            var.sqldata = const_cast<char*>(reinterpret_cast<const char*>(&value.integer));
            break;
        case VarState::Kind::Text:
            value.clientText = ToColumn(value.text, described.sqlsubtype);
            // Checked before the length is narrowed to a short below. The limit applies to the
            // converted bytes, not to characters.
            if (value.clientText.size() > MaxTextParam) throw EIBError("Parameter \"" + param.Name() + "\" too long");
            // For CHAR and VARCHAR the subtype is the character set and has to stay. For other
            // types it means something else and would be misread once the value is sent as text.
            if ((described.sqltype & ~1) != SQL_TEXT && (described.sqltype & ~1) != SQL_VARYING) var.sqlsubtype = 0;
            var.sqltype = SQL_TEXT | 1;
            var.sqllen = static_cast<ISC_SHORT>(value.clientText.size());
            var.sqldata = const_cast<char*>(value.clientText.empty() ? state.scratch[AIndex].data()
                                                                     : value.clientText.data());
            break;
        case VarState::Kind::DateTime:
            var.sqltype = SQL_TIMESTAMP | 1;
            var.sqllen = sizeof(ISC_TIMESTAMP);
            var.sqlsubtype = 0;
            var.sqldata = const_cast<char*>(reinterpret_cast<const char*>(&value.timestamp));
            break;
    }
}

// A text or an integer for a BLOB column travels as a blob of its text.
bool BindBlob(TIBSQL& AStatement, int AIndex) {
    StatementState& state = AStatement.State();
    VarState& value = state.positions[AIndex]->State();
    const bool isText = value.kind == VarState::Kind::Text || value.kind == VarState::Kind::Integer;
    // On false nothing has been bound and ExecQuery turns to BindValue, which also handles a NULL
    // for a BLOB column.
    if ((state.described[AIndex].sqltype & ~1) != SQL_BLOB || !isText) return false;
    // A text blob's character set is in its scale.
    if (value.kind == VarState::Kind::Text) value.clientText = ToColumn(value.text, state.described[AIndex].sqlscale);
    XSQLVAR& var = state.input->sqlvar[AIndex];
    var = state.described[AIndex];
    var.sqlind = &state.indicators[AIndex];
    state.indicators[AIndex] = 0;
    // The blob is written now, in the statement's transaction, and the statement itself carries
    // only the id. The id is kept in the state because the client reads it through sqldata at
    // execution. An integer 42 is stored as the text "42".
    state.blobs[AIndex] =
        WriteBlob(AStatement, value.kind == VarState::Kind::Text ? value.clientText : std::to_string(value.integer));
    var.sqldata = reinterpret_cast<char*>(&state.blobs[AIndex]);
    var.sqltype = SQL_BLOB | 1;
    return true;
}

}  // namespace

TIBSQL::TIBSQL() : FState(std::make_unique<StatementState>()) {}

// Database and transaction keep plain pointers to their statements, so this one must leave both
// lists before it goes. Either pointer is already null if its owner was destroyed first.
TIBSQL::~TIBSQL() {
    try {
        Close();
    } catch (const std::exception&) {
        // A destructor cannot report; dropping the handle below frees the cursor too.
    }
    ReleaseStatement(*this);
    if (FState->transaction) Unregister(FState->transaction->State().statements, this);
    if (FState->database) Unregister(FState->database->State().statements, this);
}

TIBDatabase* TIBSQL::Database() const { return FState->database; }
TIBTransaction* TIBSQL::Transaction() const { return FState->transaction; }
bool TIBSQL::Eof() const { return FState->eof; }
int TIBSQL::RecordCount() const { return FState->recordCount; }
bool TIBSQL::Open() const { return FState->open; }

// The prepared handle belongs to the old connection, so it is released before the binding changes.
// If closing the cursor raises, the old binding stays.
void TIBSQL::SetDatabase(TIBDatabase* AValue) {
    if (AValue == FState->database) return;
    Unprepare();
    if (FState->database) Unregister(FState->database->State().statements, this);
    FState->database = AValue;
    if (AValue) AValue->State().statements.push_back(this);
}

// Only an open cursor depends on the old transaction. The prepared statement, its fields and its
// parameter values are kept and can run in the new one.
void TIBSQL::SetTransaction(TIBTransaction* AValue) {
    if (AValue == FState->transaction) return;
    if (FState->open) Close();
    if (FState->transaction) Unregister(FState->transaction->State().statements, this);
    FState->transaction = AValue;
    if (AValue) AValue->State().statements.push_back(this);
}

// Releasing the prepared statement destroys its fields and parameters, so references obtained from
// FieldByName or ParamByName end here, and values set earlier must be set again.
void TIBSQL::SetSQL(const std::vector<std::string>& ALines) {
    Unprepare();
    FSQL = ALines;
}

// The setting changes the text sent to the server, so a statement prepared under the other one
// cannot be kept.
void TIBSQL::SetParamCheck(bool AValue) {
    if (AValue == FParamCheck) return;
    Unprepare();
    FParamCheck = AValue;
}

// Prepare sets the handle as its last step, so a nonzero handle also means that the fields,
// parameters and descriptions are in place.
bool TIBSQL::Prepared() const { return FState->handle != 0; }

void TIBSQL::Unprepare() {
    if (FState->open) Close();
    ReleaseStatement(*this);
}

// Rewrites the markers, has the server prepare the text, then builds fields and parameters from
// its descriptions. A prepared statement is left as it is, so ExecQuery and ParamByName can call
// this each time. Handle and descriptions stay in locals until every step has succeeded.
void TIBSQL::Prepare() {
    if (Prepared()) return;
    CheckReady(*this);
    std::vector<std::string> names;
    std::string text = JoinLines(FSQL);
    if (FParamCheck) text = ReplaceNamedParams(text, names);
    if (Trim(text).empty()) throw EIBError("Empty query");
    // The statement's text goes as it is, in UTF-8, the connection's character set.

    ISC_STATUS_ARRAY status;
    isc_stmt_handle handle = 0;
    FbClient().isc_dsql_allocate_statement(status, &FState->database->State().handle, &handle);
    Check(status);
    try {
        SqldaPtr output = NewSqlda(16);
        FbClient().isc_dsql_prepare(status, &FState->transaction->State().handle, &handle, 0, text.c_str(), SQLDialect,
                         output.get());
        Check(status);
        output = DescribeOutput(handle, std::move(output));
        SqldaPtr input = DescribeInput(handle);
        const int statementType = StatementType(handle);
        // Binding takes the parameter of each input variable by position, so names and variables
        // must pair up one to one. A "?" written by hand beside a named marker breaks this: "A =
        // :X AND B = ?" yields one name but two variables.
        if (FParamCheck && names.size() != static_cast<size_t>(input->sqld)) {
            throw EIBError("The statement's parameters do not match its named markers");
        }
        MakeFields(*this, *output);
        MakeParams(*this, names, *input);
        // Moving the pointers does not move the areas they own, so the fields' pointers into the
        // output area remain valid.
        FState->input = std::move(input);
        FState->output = std::move(output);
        FState->statementType = statementType;
        FState->handle = handle;
    } catch (...) {
        FbClient().isc_dsql_free_statement(status, &handle, DSQL_drop);
        // The fields may already point into the output area, which was freed on leaving the try
        // block.
        FState->fields.clear();
        throw;
    }
}

// Binds the current parameter values and runs the statement, preparing it on first use. Parameters
// are not reset between runs: one not set again keeps its value, and one never set goes as NULL.
void TIBSQL::ExecQuery() {
    // Needed although Prepare checks too: Prepare returns early for a prepared statement, whose
    // transaction may have ended since.
    CheckReady(*this);
    if (FState->open) Close();
    Prepare();
    for (int i = 0; i < FState->input->sqld; ++i) {
        if (!BindBlob(*this, i)) BindValue(*this, i);
    }
    XSQLDA* input = FState->input->sqld > 0 ? FState->input.get() : nullptr;
    isc_tr_handle* transaction = &FState->transaction->State().handle;
    ISC_STATUS_ARRAY status;
    FState->recordCount = 0;
    FState->eof = true;
    switch (FState->statementType) {
        case isc_info_sql_stmt_select:
        case isc_info_sql_stmt_select_for_upd:
            FbClient().isc_dsql_execute(status, transaction, &FState->handle, SQLDA_VERSION1, input);
            Check(status);
            FState->open = true;
            // Must come before Next, which returns at once while eof is set. The first row is
            // fetched here, so a caller can loop until Eof and an empty result shows Eof straight
            // away.
            FState->eof = false;
            Next();
            break;
        // A procedure returns at most one row, straight into the field buffers and without a
        // cursor. So open stays false, Next would raise, and eof tells only whether there are
        // output columns.
        case isc_info_sql_stmt_exec_procedure: {
            XSQLDA* output = FState->output->sqld > 0 ? FState->output.get() : nullptr;
            FbClient().isc_dsql_execute2(status, transaction, &FState->handle, SQLDA_VERSION1, input, output);
            Check(status);
            FState->recordCount = output ? 1 : 0;
            FState->eof = !output;
            break;
        }
        default:
            FbClient().isc_dsql_execute(status, transaction, &FState->handle, SQLDA_VERSION1, input);
            Check(status);
            break;
    }
}

// Each fetch overwrites the field buffers, so values of the previous row must be read before.
// RecordCount is the number of rows fetched so far, not the size of the result: with three rows it
// is 1 after ExecQuery and 3 once Eof is reached.
void TIBSQL::Next() {
    if (!FState->open) throw EIBError("The statement has no open result");
    if (FState->eof) return;
    ISC_STATUS_ARRAY status;
    const ISC_STATUS code = FbClient().isc_dsql_fetch(status, &FState->handle, SQLDA_VERSION1, FState->output.get());
    if (code == EndOfCursor) {
        FState->eof = true;
        return;
    }
    Check(status);
    ++FState->recordCount;
}

void TIBSQL::Close() {
    if (!FState->open) return;
    // The flags change before the client is called, so the result counts as closed even if the
    // call fails, and a second Close does nothing.
    FState->open = false;
    FState->eof = true;
    ISC_STATUS_ARRAY status;
    // DSQL_close ends only the cursor; the statement stays prepared and can be executed again.
    FbClient().isc_dsql_free_statement(status, &FState->handle, DSQL_close);
    Check(status);
}

int TIBSQL::FieldCount() const { return static_cast<int>(FState->fields.size()); }

TIBXSQLVAR& TIBSQL::Fields(int AIndex) {
    if (AIndex < 0 || AIndex >= FieldCount()) throw EIBError("Field index out of range: " + std::to_string(AIndex));
    return *FState->fields[AIndex];
}

// When several columns share a name the first one is returned; the others can be reached through
// Fields.
TIBXSQLVAR& TIBSQL::FieldByName(std::string_view AName) {
    for (auto& field : FState->fields) {
        if (SameText(field->Name(), AName)) return *field;
    }
    throw EIBError("Field \"" + std::string(AName) + "\" not found");
}

TIBXSQLVAR& TIBSQL::ParamByName(std::string_view AName) {
    // Parameters exist only once the statement is prepared, so setting one already requires a
    // connected database and an active transaction.
    Prepare();
    for (auto& param : FState->params) {
        if (SameText(param->Name(), AName)) return *param;
    }
    throw EIBError("Parameter \"" + std::string(AName) + "\" not found");
}

namespace ibx {

// Drops the statement and all that was built for it, but keeps its bindings and SQL, so it can be
// prepared again. The client's status is left unchecked: the destructor and the closing of a
// database call this and must get through even when the connection is lost.
void ReleaseStatement(TIBSQL& AStatement) {
    StatementState& state = AStatement.State();
    state.open = false;
    state.eof = true;
    if (state.handle) {
        ISC_STATUS_ARRAY status;
        FbClient().isc_dsql_free_statement(status, &state.handle, DSQL_drop);
        state.handle = 0;
    }
    // Fields refer to the output area and positions to the parameters, so they all go together;
    // none is usable without the others.
    state.fields.clear();
    state.params.clear();
    state.positions.clear();
    state.input.reset();
    state.output.reset();
}

// The order counts: each pointer is tested before the next line uses it.
void CheckReady(const TIBSQL& AStatement) {
    const StatementState& state = AStatement.State();
    if (!state.database) throw EIBError("Statement has no database");
    if (!state.database->Connected()) throw EIBError("Database not connected");
    if (!state.transaction) throw EIBError("Statement has no transaction");
    if (!state.transaction->InTransaction()) throw EIBError("Transaction is not active");
}

}  // namespace ibx

}  // namespace sarvonite

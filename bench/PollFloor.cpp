/*
 * Runs one fixed query through the Firebird C API, and starts a program and waits for its end.
 * Both PollFloor constructors finish in PrepareQuery, which opens the transaction, prepares the
 * statement and binds the row buffers, so that Poll has only to execute, fetch and close the
 * cursor. The API calls share one status vector, so Check has to look at it before the next call
 * overwrites it.
 */
#include "PollFloor.h"

#include <ibase.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace sarvonite::bench {

namespace {

void Check(const ISC_STATUS* AStatus) {
    // A leading 1 with a positive code is an error; a zero code means success or only a warning.
    // fb_interpret moves the pointer on with each line it gives, hence the loop's own copy.
    if (AStatus[0] == 1 && AStatus[1] > 0) {
        char text[512];
        const ISC_STATUS* vector = AStatus;
        std::string message;
        while (fb_interpret(text, sizeof text, &vector) > 0) message += std::string(text) + "\n";
        throw std::runtime_error(message);
    }
}

const char* const Query =
    "SELECT\n  *\nFROM\n  SARVONITELOG\nWHERE\n  DATAORATRANSF IS NULL\n  AND\n  TIPOINVIO=?\nORDER BY\n  ID";

}  // namespace

struct PollFloor::Impl {
    ISC_STATUS_ARRAY status;
    isc_db_handle database = 0;
    isc_tr_handle transaction = 0;
    isc_stmt_handle statement = 0;
    bool ownsDatabase = true;
    const char tpb[5] = {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait,
                         isc_tpb_read};
    XSQLDA* input = nullptr;
    XSQLDA* output = nullptr;
    std::vector<std::vector<char>> buffers;
    std::vector<short> indicators;
    char kind[5] = {'A', 'L', 'B', 'U', 'M'};

    void Start() {
        isc_start_transaction(status, &transaction, 1, &database, sizeof tpb, tpb);
        Check(status);
    }

    void PrepareQuery();
};

PollFloor::PollFloor(const std::string& ADatabaseName, const std::string& AUser, const std::string& APassword)
    : FImpl(std::make_unique<Impl>()) {
    Impl& s = *FImpl;
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    // Each item is its code, one byte of length and the value: for the user SYSDBA, the code, 6
    // and six letters.
    for (auto [item, value] : {std::pair<char, std::string>{isc_dpb_user_name, AUser}, {isc_dpb_password, APassword}}) {
        dpb += item;
        dpb += static_cast<char>(value.size());
        dpb += value;
    }
    isc_attach_database(s.status, 0, ADatabaseName.c_str(), &s.database, static_cast<short>(dpb.size()), dpb.data());
    Check(s.status);
    s.PrepareQuery();
}

PollFloor::PollFloor(isc_db_handle AAttachment) : FImpl(std::make_unique<Impl>()) {
    FImpl->database = AAttachment;
    FImpl->ownsDatabase = false;
    FImpl->PrepareQuery();
}

void PollFloor::Impl::PrepareQuery() {
    isc_dsql_allocate_statement(status, &database, &statement);
    Check(status);
    output = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(20)));
    output->version = SQLDA_VERSION1;
    output->sqln = 20;
    Start();
    isc_dsql_prepare(status, &transaction, &statement, 0, Query, 3, output);
    Check(status);
    buffers.resize(output->sqld);
    indicators.resize(output->sqld);
    for (int i = 0; i < output->sqld; ++i) {
        XSQLVAR& var = output->sqlvar[i];
        // A VARCHAR arrives with a two-byte length ahead of its text, so a sqllen of 30 needs 32
        // bytes.
        buffers[i].resize(var.sqllen + 2);
        var.sqldata = buffers[i].data();
        // The selected rows hold NULL in DATAORATRANSF, which a fetch can report only through an
        // indicator.
        var.sqlind = &indicators[i];
    }
    input = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(1)));
    input->version = SQLDA_VERSION1;
    input->sqln = 1;
    input->sqld = 1;
    XSQLVAR& param = input->sqlvar[0];
    param.sqltype = SQL_TEXT;
    // kind has no closing zero, so its size, 5, is exactly the length of the text.
    param.sqllen = sizeof kind;
    param.sqldata = kind;
}

PollFloor::~PollFloor() {
    Impl& s = *FImpl;
    // The statement and the transaction go before the attachment they live on. Check is not
    // called, since an exception must not leave a destructor.
    isc_dsql_free_statement(s.status, &s.statement, DSQL_drop);
    isc_rollback_transaction(s.status, &s.transaction);
    if (s.ownsDatabase) isc_detach_database(s.status, &s.database);
    std::free(s.input);
    std::free(s.output);
}

int PollFloor::Poll(std::vector<int32_t>* AIds) {
    Impl& s = *FImpl;
    isc_dsql_execute(s.status, &s.transaction, &s.statement, SQLDA_VERSION1, s.input);
    Check(s.status);
    int rows = 0;
    ISC_STATUS fetched;
    // 0 means a row was fetched, 100 that there are no more.
    while ((fetched = isc_dsql_fetch(s.status, &s.statement, SQLDA_VERSION1, s.output)) == 0) {
        ++rows;
        // The first column is the row's number, an INTEGER.
        if (AIds) AIds->push_back(*reinterpret_cast<const int32_t*>(s.output->sqlvar[0].sqldata));
    }
    if (fetched != 100) Check(s.status);
    // DSQL_close ends the cursor but keeps the statement prepared; with the cursor still open, the
    // next execute would fail.
    isc_dsql_free_statement(s.status, &s.statement, DSQL_close);
    Check(s.status);
    return rows;
}

void RunToolFloor(const std::vector<std::string>& AArguments) {
    std::vector<char*> argv;
    for (const auto& argument : AArguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawn returns its error number instead of setting errno.
    if (const int error = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ)) {
        throw std::runtime_error("cannot spawn the tool: error " + std::to_string(error));
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
}

}  // namespace sarvonite::bench

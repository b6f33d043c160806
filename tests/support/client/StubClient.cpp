// A Firebird client of another age, for the tests of how the client library is chosen and of
// what a refused old client is told. It reports version 2.5, and every server rejects it as a
// server of 3.0 or later rejects a 2.5 client: "connection rejected by remote interface". Built
// without fb_interpret (STUB_WITHOUT_INTERPRET) it is a client older still, which the service
// cannot use. None of it reaches a database.

#include <ibase.h>

#include <cstring>

#ifdef _WIN32
#define STUB_EXPORT __declspec(dllexport)
#else
// Keeps the entry points visible even when the library is built with hidden symbols, so that they
// can be looked up by name.
#define STUB_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Writes the shortest complete error vector: one error cluster of two entries, then the end mark.
// The code is also returned, as the Firebird API does, so a caller sees the failure whether it
// tests the result or AStatus[1]. AStatus needs room for at least three entries.
ISC_STATUS Reject(ISC_STATUS* AStatus) {
    AStatus[0] = isc_arg_gds;
    AStatus[1] = isc_connect_reject;
    AStatus[2] = isc_arg_end;
    return AStatus[1];
}

}  // namespace

extern "C" {

// Copies 28 characters and the terminator without knowing the buffer's size, so AText must hold at
// least 29 bytes.
STUB_EXPORT void ISC_EXPORT isc_get_client_version(ISC_SCHAR* AText) { std::strcpy(AText, "WI-V2.5.9.27139 Firebird 2.5"); }
// Has to agree with the 2.5 in the version text, since a caller may read either one.
STUB_EXPORT int ISC_EXPORT isc_get_client_major_version() { return 2; }

// Neither the database name nor the parameters are looked at, and the handle is left as the caller
// set it.
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_attach_database(ISC_STATUS* AStatus, short, const ISC_SCHAR*, isc_db_handle*,
                                                      short, const ISC_SCHAR*) {
    return Reject(AStatus);
}
// Cleanup calls such as this one report the rejection too, so they do not look successful to the
// caller.
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_detach_database(ISC_STATUS* AStatus, isc_db_handle*) { return Reject(AStatus); }
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_start_multiple(ISC_STATUS* AStatus, isc_tr_handle*, short, void*) {
    return Reject(AStatus);
}
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_commit_transaction(ISC_STATUS* AStatus, isc_tr_handle*) { return Reject(AStatus); }
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_rollback_transaction(ISC_STATUS* AStatus, isc_tr_handle*) {
    return Reject(AStatus);
}
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_allocate_statement(ISC_STATUS* AStatus, isc_db_handle*, isc_stmt_handle*) {
    return Reject(AStatus);
}
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_prepare(ISC_STATUS* AStatus, isc_tr_handle*, isc_stmt_handle*,
                                                   unsigned short, const ISC_SCHAR*, unsigned short, XSQLDA*) {
    return Reject(AStatus);
}
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_describe(ISC_STATUS* AStatus, isc_stmt_handle*, unsigned short, XSQLDA*) {
    return Reject(AStatus);
}
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_describe_bind(ISC_STATUS* AStatus, isc_stmt_handle*, unsigned short,
                                                         XSQLDA*) {
    return Reject(AStatus);
}
// The result buffer is not written; only the status tells the caller that there is nothing in it
// to read.
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_sql_info(ISC_STATUS* AStatus, isc_stmt_handle*, short, const ISC_SCHAR*,
                                                    short, ISC_SCHAR*) {
    return Reject(AStatus);
}
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_execute(ISC_STATUS* AStatus, isc_tr_handle*, isc_stmt_handle*,
                                                   unsigned short, const XSQLDA*) {
    return Reject(AStatus);
}
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_execute2(ISC_STATUS* AStatus, isc_tr_handle*, isc_stmt_handle*,
                                                    unsigned short, const XSQLDA*, const XSQLDA*) {
    return Reject(AStatus);
}
// Gives the error and never 100, the API's end-of-rows result, so a rejected client cannot be
// mistaken for an empty result.
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_fetch(ISC_STATUS* AStatus, isc_stmt_handle*, unsigned short,
                                                 const XSQLDA*) {
    return Reject(AStatus);
}
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_free_statement(ISC_STATUS* AStatus, isc_stmt_handle*, unsigned short) {
    return Reject(AStatus);
}
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_open_blob2(ISC_STATUS* AStatus, isc_db_handle*, isc_tr_handle*,
                                                 isc_blob_handle*, ISC_QUAD*, ISC_USHORT, const ISC_UCHAR*) {
    return Reject(AStatus);
}
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_create_blob2(ISC_STATUS* AStatus, isc_db_handle*, isc_tr_handle*,
                                                   isc_blob_handle*, ISC_QUAD*, short, const ISC_SCHAR*) {
    return Reject(AStatus);
}
// The segment length and the buffer stay untouched, so the caller must test the status before
// using them.
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_get_segment(ISC_STATUS* AStatus, isc_blob_handle*, unsigned short*,
                                                  unsigned short, ISC_SCHAR*) {
    return Reject(AStatus);
}
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_put_segment(ISC_STATUS* AStatus, isc_blob_handle*, unsigned short,
                                                  const ISC_SCHAR*) {
    return Reject(AStatus);
}
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_close_blob(ISC_STATUS* AStatus, isc_blob_handle*) { return Reject(AStatus); }
STUB_EXPORT ISC_STATUS ISC_EXPORT isc_cancel_blob(ISC_STATUS* AStatus, isc_blob_handle*) { return Reject(AStatus); }
// A fixed answer that does not depend on the vector passed: Reject is the one source of errors in
// this library.
STUB_EXPORT ISC_LONG ISC_EXPORT isc_sqlcode(const ISC_STATUS*) { return -923; }
// No call here fills an information buffer, so there is no number to decode.
STUB_EXPORT ISC_LONG ISC_EXPORT isc_vax_integer(const ISC_SCHAR*, short) { return 0; }

#ifndef STUB_WITHOUT_INTERPRET
// The one text this client knows, once.
STUB_EXPORT ISC_LONG ISC_EXPORT fb_interpret(ISC_SCHAR* ABuffer, unsigned int ALength, const ISC_STATUS** AStatus) {
    // The first call moves the caller's pointer past the two entries of the error, onto
    // isc_arg_end. The next call then finds no isc_arg_gds and returns 0, which ends a loop that
    // collects messages. A zero length must also stop here, because ALength - 1 would wrap around.
    if ((*AStatus)[0] != isc_arg_gds || ALength == 0) return 0;
    std::strncpy(ABuffer, "connection rejected by remote interface", ALength - 1);
    // strncpy adds no terminator when it cuts the text: with ALength 10 it copies the nine
    // characters "connectio", and this line ends them at index 9.
    ABuffer[ALength - 1] = '\0';
    *AStatus += 2;
    // The length without the terminator: 39 for the whole text, 9 in a buffer of 10.
    return static_cast<ISC_LONG>(std::strlen(ABuffer));
}
#endif

}  // extern "C"

/* A "gds32.dll" for the Windows build's tests under Wine (never shipped): exports the ISC entry
   points the database layer calls, with the Windows calling convention, and forwards them to the
   host's Linux client, loaded on first use. Built with plain gcc against Debian's ibase.h; the
   export table is Wine's export file beside this one. */
#include <dlfcn.h>
#include <ibase.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "WindowsAbi.h"
#include "WindowsSide.h"

#if defined(__x86_64__)
/* __stdcall and __cdecl are one convention on x86-64: Microsoft's, variadic calls included. */
#define WINAPI __attribute__((ms_abi))
#define WINAPIV __attribute__((ms_abi))
#define WINDOWS_VA_LIST __builtin_ms_va_list
#define WINDOWS_VA_START __builtin_ms_va_start
#define WINDOWS_VA_END __builtin_ms_va_end
#else
/* On x86 the client's entry points are __stdcall (the callee pops its arguments), its variadic
   ones __cdecl, which lays out the stack as the Linux convention does. A Windows caller keeps the
   stack 4-byte aligned, the Linux client expects 16: each entry realigns it, as Wine's own do. */
#define WINAPI __attribute__((stdcall, force_align_arg_pointer))
#define WINAPIV __attribute__((cdecl, force_align_arg_pointer))
#define WINDOWS_VA_LIST va_list
#define WINDOWS_VA_START va_start
#define WINDOWS_VA_END va_end
#endif

#define ENTRY_POINTS(X)                                                                            \
    X(isc_attach_database) X(isc_create_database) X(isc_detach_database) X(isc_start_multiple)     \
    X(isc_commit_transaction) X(isc_rollback_transaction) X(isc_dsql_allocate_statement)            \
    X(isc_dsql_prepare)                                                                             \
    X(isc_dsql_describe) X(isc_dsql_describe_bind) X(isc_dsql_sql_info) X(isc_dsql_execute)        \
    X(isc_dsql_execute2) X(isc_dsql_fetch) X(isc_dsql_free_statement) X(isc_open_blob2)            \
    X(isc_create_blob2) X(isc_get_segment) X(isc_put_segment) X(isc_close_blob) X(isc_cancel_blob) \
    X(isc_decode_timestamp) X(isc_encode_timestamp) X(isc_sqlcode) X(isc_vax_integer) X(fb_interpret)     \
    X(isc_get_client_version) X(isc_get_client_major_version)

#define DECLARE(name) __typeof__(name)* name;
static struct {
    ENTRY_POINTS(DECLARE)
} fb;

static pthread_once_t loaded = PTHREAD_ONCE_INIT;

/* Without the Linux client nothing here can work: say why and stop. */
static void load(void) {
    void* library = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "gds32.dll: %s\n", dlerror());
        abort();
    }
#define RESOLVE(name)                                                          \
    if (!(fb.name = (__typeof__(fb.name))dlsym(library, #name))) {             \
        fprintf(stderr, "gds32.dll: libfbclient.so.2 lacks %s\n", #name);      \
        abort();                                                               \
    }
    ENTRY_POINTS(RESOLVE)
}

static void client(void) { pthread_once(&loaded, load); }

/* The Linux client starts threads of its own from the calls made into it, and they inherit the
   caller's signal mask. A signal sent to the whole process (Ctrl+C at a terminal, a stop) that
   lands on one of them reaches Wine's handler, chained by the client's, on a thread Wine does not
   know, which ends the process by SIGSEGV. Each call therefore runs with those signals held, and
   they go to Wine's own threads. */
static sigset_t hold_signals(void) {
    sigset_t held, previous;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    client();
    return previous;
}

static void release_signals(const sigset_t* previous) { pthread_sigmask(SIG_SETMASK, previous, NULL); }

#define FORWARD(call)                                        \
    __extension__({                                          \
        sigset_t previous_ = hold_signals();                 \
        __typeof__(call) result_ = (call);                   \
        release_signals(&previous_);                         \
        result_;                                             \
    })

#define FORWARD_VOID(call)                                   \
    do {                                                     \
        sigset_t previous_ = hold_signals();                 \
        call;                                                \
        release_signals(&previous_);                         \
    } while (0)

/* Starts a transaction on count databases described in Windows layout; the padding after each
   length is the caller's garbage, so every block is rebuilt. */
static ISC_STATUS start(ISC_STATUS* status, isc_tr_handle* transaction, short count, const WindowsTeb* blocks) {
    WindowsTeb* copy = calloc(count > 0 ? (size_t)count : 1, sizeof *copy);
    if (!copy) abort();
    for (short i = 0; i < count; ++i) {
        copy[i].database = blocks[i].database;
        copy[i].tpb_length = blocks[i].tpb_length;
        copy[i].tpb = blocks[i].tpb;
    }
    ISC_STATUS result = FORWARD(fb.isc_start_multiple(status, transaction, count, copy));
    free(copy);
    return result;
}

/* Whether a parameter block says that its texts and the database's name are UTF-8. */
static int utf8_names(short length, const ISC_SCHAR* dpb) {
    if (!dpb || length < 1) return 0;
    for (short at = 1; at + 1 < length;) {
        if (dpb[at] == isc_dpb_utf8_filename) return 1;
        at = (short)(at + 2 + (unsigned char)dpb[at + 1]);
    }
    return 0;
}

WINAPI ISC_STATUS gds32_isc_attach_database(ISC_STATUS* status, short name_length, const ISC_SCHAR* name,
                                            isc_db_handle* database, short dpb_length, const ISC_SCHAR* dpb) {
    gds32_sync_environment();
    char* given = name_length > 0 ? strndup(name, (size_t)name_length) : strdup(name);
    char* linux_name = gds32_database_name(given, utf8_names(dpb_length, dpb));
    ISC_STATUS result = FORWARD(fb.isc_attach_database(status, 0, linux_name, database, dpb_length, dpb));
    free(linux_name);
    free(given);
    return result;
}

/* For the tests' own databases: the same name mapping as an attachment. */
WINAPI ISC_STATUS gds32_isc_create_database(ISC_STATUS* status, short name_length, const ISC_SCHAR* name,
                                            isc_db_handle* database, short dpb_length, const ISC_SCHAR* dpb,
                                            short type) {
    gds32_sync_environment();
    char* given = name_length > 0 ? strndup(name, (size_t)name_length) : strdup(name);
    char* linux_name = gds32_database_name(given, utf8_names(dpb_length, dpb));
    ISC_STATUS result = FORWARD(fb.isc_create_database(status, 0, linux_name, database, dpb_length, dpb, type));
    free(linux_name);
    free(given);
    return result;
}

WINAPI ISC_STATUS gds32_isc_detach_database(ISC_STATUS* status, isc_db_handle* database) {
    return FORWARD(fb.isc_detach_database(status, database));
}

WINAPI ISC_STATUS gds32_isc_start_multiple(ISC_STATUS* status, isc_tr_handle* transaction, short count,
                                           void* blocks) {
    return start(status, transaction, count, blocks);
}

/* Variadic on Windows too (__cdecl): a database handle pointer, a TPB length and a TPB per database. */
WINAPIV ISC_STATUS gds32_isc_start_transaction(ISC_STATUS* status, isc_tr_handle* transaction, short count, ...) {
    WindowsTeb* blocks = calloc(count > 0 ? (size_t)count : 1, sizeof *blocks);
    if (!blocks) abort();
    WINDOWS_VA_LIST arguments;
    WINDOWS_VA_START(arguments, count);
    for (short i = 0; i < count; ++i) {
        blocks[i].database = __builtin_va_arg(arguments, uint32_t*);
        blocks[i].tpb_length = (short)__builtin_va_arg(arguments, int);
        blocks[i].tpb = __builtin_va_arg(arguments, const char*);
    }
    WINDOWS_VA_END(arguments);
    ISC_STATUS result = start(status, transaction, count, blocks);
    free(blocks);
    return result;
}

WINAPI ISC_STATUS gds32_isc_commit_transaction(ISC_STATUS* status, isc_tr_handle* transaction) {
    return FORWARD(fb.isc_commit_transaction(status, transaction));
}

WINAPI ISC_STATUS gds32_isc_rollback_transaction(ISC_STATUS* status, isc_tr_handle* transaction) {
    return FORWARD(fb.isc_rollback_transaction(status, transaction));
}

WINAPI ISC_STATUS gds32_isc_dsql_allocate_statement(ISC_STATUS* status, isc_db_handle* database,
                                                    isc_stmt_handle* statement) {
    return FORWARD(fb.isc_dsql_allocate_statement(status, database, statement));
}

WINAPI ISC_STATUS gds32_isc_dsql_prepare(ISC_STATUS* status, isc_tr_handle* transaction, isc_stmt_handle* statement,
                                         unsigned short length, const ISC_SCHAR* text, unsigned short dialect,
                                         XSQLDA* output) {
    return FORWARD(fb.isc_dsql_prepare(status, transaction, statement, length, text, dialect, output));
}

WINAPI ISC_STATUS gds32_isc_dsql_describe(ISC_STATUS* status, isc_stmt_handle* statement, unsigned short version,
                                          XSQLDA* output) {
    return FORWARD(fb.isc_dsql_describe(status, statement, version, output));
}

WINAPI ISC_STATUS gds32_isc_dsql_describe_bind(ISC_STATUS* status, isc_stmt_handle* statement,
                                               unsigned short version, XSQLDA* input) {
    return FORWARD(fb.isc_dsql_describe_bind(status, statement, version, input));
}

WINAPI ISC_STATUS gds32_isc_dsql_sql_info(ISC_STATUS* status, isc_stmt_handle* statement, short items_length,
                                          const ISC_SCHAR* items, short buffer_length, ISC_SCHAR* buffer) {
    return FORWARD(fb.isc_dsql_sql_info(status, statement, items_length, items, buffer_length, buffer));
}

WINAPI ISC_STATUS gds32_isc_dsql_execute(ISC_STATUS* status, isc_tr_handle* transaction, isc_stmt_handle* statement,
                                         unsigned short version, const XSQLDA* input) {
    return FORWARD(fb.isc_dsql_execute(status, transaction, statement, version, input));
}

WINAPI ISC_STATUS gds32_isc_dsql_execute2(ISC_STATUS* status, isc_tr_handle* transaction,
                                          isc_stmt_handle* statement, unsigned short version, const XSQLDA* input,
                                          const XSQLDA* output) {
    return FORWARD(fb.isc_dsql_execute2(status, transaction, statement, version, input, output));
}

WINAPI ISC_STATUS gds32_isc_dsql_fetch(ISC_STATUS* status, isc_stmt_handle* statement, unsigned short version,
                                       const XSQLDA* output) {
    return FORWARD(fb.isc_dsql_fetch(status, statement, version, output));
}

WINAPI ISC_STATUS gds32_isc_dsql_free_statement(ISC_STATUS* status, isc_stmt_handle* statement,
                                                unsigned short option) {
    return FORWARD(fb.isc_dsql_free_statement(status, statement, option));
}

WINAPI ISC_STATUS gds32_isc_open_blob2(ISC_STATUS* status, isc_db_handle* database, isc_tr_handle* transaction,
                                       isc_blob_handle* blob, ISC_QUAD* id, ISC_USHORT bpb_length,
                                       const ISC_UCHAR* bpb) {
    return FORWARD(fb.isc_open_blob2(status, database, transaction, blob, id, bpb_length, bpb));
}

WINAPI ISC_STATUS gds32_isc_create_blob2(ISC_STATUS* status, isc_db_handle* database, isc_tr_handle* transaction,
                                         isc_blob_handle* blob, ISC_QUAD* id, short bpb_length,
                                         const ISC_SCHAR* bpb) {
    return FORWARD(fb.isc_create_blob2(status, database, transaction, blob, id, bpb_length, bpb));
}

WINAPI ISC_STATUS gds32_isc_get_segment(ISC_STATUS* status, isc_blob_handle* blob, unsigned short* actual,
                                        unsigned short length, ISC_SCHAR* buffer) {
    return FORWARD(fb.isc_get_segment(status, blob, actual, length, buffer));
}

WINAPI ISC_STATUS gds32_isc_put_segment(ISC_STATUS* status, isc_blob_handle* blob, unsigned short length,
                                        const ISC_SCHAR* buffer) {
    return FORWARD(fb.isc_put_segment(status, blob, length, buffer));
}

WINAPI ISC_STATUS gds32_isc_close_blob(ISC_STATUS* status, isc_blob_handle* blob) {
    return FORWARD(fb.isc_close_blob(status, blob));
}

WINAPI ISC_STATUS gds32_isc_cancel_blob(ISC_STATUS* status, isc_blob_handle* blob) {
    return FORWARD(fb.isc_cancel_blob(status, blob));
}

/* struct tm differs (glibc adds tm_gmtoff and tm_zone): field by field. */
WINAPI void gds32_isc_decode_timestamp(const ISC_TIMESTAMP* timestamp, void* windows_tm) {
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    FORWARD_VOID(fb.isc_decode_timestamp(timestamp, &parts));
    WindowsTm* out = windows_tm;
    out->tm_sec = parts.tm_sec;
    out->tm_min = parts.tm_min;
    out->tm_hour = parts.tm_hour;
    out->tm_mday = parts.tm_mday;
    out->tm_mon = parts.tm_mon;
    out->tm_year = parts.tm_year;
    out->tm_wday = parts.tm_wday;
    out->tm_yday = parts.tm_yday;
    out->tm_isdst = parts.tm_isdst;
}

WINAPI void gds32_isc_encode_timestamp(const void* windows_tm, ISC_TIMESTAMP* timestamp) {
    const WindowsTm* in = windows_tm;
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    parts.tm_sec = in->tm_sec;
    parts.tm_min = in->tm_min;
    parts.tm_hour = in->tm_hour;
    parts.tm_mday = in->tm_mday;
    parts.tm_mon = in->tm_mon;
    parts.tm_year = in->tm_year;
    parts.tm_wday = in->tm_wday;
    parts.tm_yday = in->tm_yday;
    parts.tm_isdst = in->tm_isdst;
    FORWARD_VOID(fb.isc_encode_timestamp(&parts, timestamp));
}

WINAPI ISC_LONG gds32_isc_sqlcode(const ISC_STATUS* status) {
    return FORWARD(fb.isc_sqlcode(status));
}

WINAPI ISC_LONG gds32_isc_vax_integer(const ISC_SCHAR* bytes, short length) {
    return FORWARD(fb.isc_vax_integer(bytes, length));
}

WINAPI ISC_LONG gds32_fb_interpret(ISC_SCHAR* buffer, unsigned int length, const ISC_STATUS** status) {
    return FORWARD(fb.fb_interpret(buffer, length, status));
}

WINAPI void gds32_isc_get_client_version(ISC_SCHAR* text) {
    FORWARD_VOID(fb.isc_get_client_version(text));
}

WINAPI int gds32_isc_get_client_major_version(void) {
    return FORWARD(fb.isc_get_client_major_version());
}

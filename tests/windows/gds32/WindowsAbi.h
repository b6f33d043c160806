/* How a 64-bit Windows caller lays out what crosses into gds32.dll. The bridge checks the Linux
   ibase.h against it, the Windows probe checks mingw-w64's view of the same header; any mismatch
   stops the build instead of corrupting memory at run time. Include after ibase.h. */
#ifndef GDS32_WINDOWS_ABI_H
#define GDS32_WINDOWS_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define GDS32_ASSERT static_assert
#else
#define GDS32_ASSERT _Static_assert
#endif

/* struct tm of the Microsoft C runtime: nine ints, without the zone fields glibc adds. */
typedef struct {
    int32_t tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
} WindowsTm;

/* One database of isc_start_multiple: { long* db; long tpb_length; char* tpb } with a 32-bit long.
   The Linux client reads the same shape (its length is a 32-bit int). */
typedef struct {
    uint32_t* database;
    int32_t tpb_length;
    const char* tpb;
} WindowsTeb;

GDS32_ASSERT(sizeof(WindowsTm) == 36, "WindowsTm");
GDS32_ASSERT(sizeof(WindowsTeb) == 24 && offsetof(WindowsTeb, tpb_length) == 8 && offsetof(WindowsTeb, tpb) == 16,
             "WindowsTeb");

/* ISC_STATUS is intptr_t and ISC_LONG 32 bits on both sides; handles are 32-bit numbers. */
GDS32_ASSERT(sizeof(ISC_STATUS) == 8, "ISC_STATUS");
GDS32_ASSERT(sizeof(ISC_LONG) == 4 && sizeof(ISC_ULONG) == 4, "ISC_LONG");
GDS32_ASSERT(sizeof(ISC_SHORT) == 2 && sizeof(ISC_INT64) == 8, "ISC_SHORT, ISC_INT64");
GDS32_ASSERT(sizeof(isc_db_handle) == 4 && sizeof(isc_tr_handle) == 4 && sizeof(isc_stmt_handle) == 4 &&
                 sizeof(isc_blob_handle) == 4,
             "handles");
GDS32_ASSERT(sizeof(ISC_QUAD) == 8 && sizeof(ISC_TIMESTAMP) == 8, "ISC_QUAD, ISC_TIMESTAMP");

GDS32_ASSERT(sizeof(XSQLVAR) == 160, "XSQLVAR");
GDS32_ASSERT(offsetof(XSQLVAR, sqllen) == 6 && offsetof(XSQLVAR, sqldata) == 8 && offsetof(XSQLVAR, sqlind) == 16 &&
                 offsetof(XSQLVAR, sqlname_length) == 24 && offsetof(XSQLVAR, sqlname) == 26 &&
                 offsetof(XSQLVAR, relname) == 60 && offsetof(XSQLVAR, ownname) == 94 &&
                 offsetof(XSQLVAR, aliasname_length) == 126 && offsetof(XSQLVAR, aliasname) == 128,
             "XSQLVAR fields");
GDS32_ASSERT(sizeof(XSQLDA) == 184, "XSQLDA");
GDS32_ASSERT(offsetof(XSQLDA, sqldabc) == 12 && offsetof(XSQLDA, sqln) == 16 && offsetof(XSQLDA, sqld) == 18 &&
                 offsetof(XSQLDA, sqlvar) == 24,
             "XSQLDA fields");

#endif

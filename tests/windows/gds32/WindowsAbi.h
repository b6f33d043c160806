/* How a Windows caller, 64-bit or 32-bit, lays out what crosses into gds32.dll. The bridge checks
   the Linux ibase.h of its own width against it, the Windows build checks mingw-w64's view of the
   same header (AbiProbe.cpp); any mismatch stops the build instead of corrupting memory at run
   time. Include after ibase.h. */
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

/* ISC_STATUS is intptr_t, ISC_LONG 32 bits on both sides; handles are 32-bit numbers on x86-64
   and pointers on x86. Nothing in the blocks is 8-byte aligned, where the two systems differ on x86. */
GDS32_ASSERT(sizeof(ISC_LONG) == 4 && sizeof(ISC_ULONG) == 4, "ISC_LONG");
GDS32_ASSERT(sizeof(ISC_SHORT) == 2 && sizeof(ISC_INT64) == 8, "ISC_SHORT, ISC_INT64");
GDS32_ASSERT(sizeof(isc_db_handle) == 4 && sizeof(isc_tr_handle) == 4 && sizeof(isc_stmt_handle) == 4 &&
                 sizeof(isc_blob_handle) == 4,
             "handles");
GDS32_ASSERT(sizeof(ISC_QUAD) == 8 && sizeof(ISC_TIMESTAMP) == 8, "ISC_QUAD, ISC_TIMESTAMP");

/* Offsets and sizes: the first for a 64-bit caller, the second for a 32-bit one. */
#if UINTPTR_MAX > 0xFFFFFFFFu
#define GDS32_BY_WIDTH(bits64, bits32) (bits64)
#else
#define GDS32_BY_WIDTH(bits64, bits32) (bits32)
#endif
GDS32_ASSERT(sizeof(ISC_STATUS) == GDS32_BY_WIDTH(8, 4), "ISC_STATUS");
GDS32_ASSERT(sizeof(WindowsTeb) == GDS32_BY_WIDTH(24, 12) && offsetof(WindowsTeb, tpb_length) == GDS32_BY_WIDTH(8, 4) &&
                 offsetof(WindowsTeb, tpb) == GDS32_BY_WIDTH(16, 8),
             "WindowsTeb");
GDS32_ASSERT(sizeof(XSQLVAR) == GDS32_BY_WIDTH(160, 152), "XSQLVAR");
GDS32_ASSERT(offsetof(XSQLVAR, sqllen) == 6 && offsetof(XSQLVAR, sqldata) == 8 &&
                 offsetof(XSQLVAR, sqlind) == GDS32_BY_WIDTH(16, 12) &&
                 offsetof(XSQLVAR, sqlname_length) == GDS32_BY_WIDTH(24, 16) &&
                 offsetof(XSQLVAR, sqlname) == GDS32_BY_WIDTH(26, 18) &&
                 offsetof(XSQLVAR, relname) == GDS32_BY_WIDTH(60, 52) &&
                 offsetof(XSQLVAR, ownname) == GDS32_BY_WIDTH(94, 86) &&
                 offsetof(XSQLVAR, aliasname_length) == GDS32_BY_WIDTH(126, 118) &&
                 offsetof(XSQLVAR, aliasname) == GDS32_BY_WIDTH(128, 120),
             "XSQLVAR fields");
GDS32_ASSERT(sizeof(XSQLDA) == GDS32_BY_WIDTH(184, 172), "XSQLDA");
GDS32_ASSERT(offsetof(XSQLDA, sqldabc) == 12 && offsetof(XSQLDA, sqln) == 16 && offsetof(XSQLDA, sqld) == 18 &&
                 offsetof(XSQLDA, sqlvar) == GDS32_BY_WIDTH(24, 20),
             "XSQLDA fields");

#endif

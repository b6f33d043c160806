/* What the bridge needs from the Windows side of the process. Plain C types only: this header is
   shared by code built against Linux headers and code built against Wine's Windows headers. */
#ifndef GDS32_WINDOWS_SIDE_H
#define GDS32_WINDOWS_SIDE_H

/* A database name from a Windows caller (in the ANSI code page, or in UTF-8 when utf8 is set, as
   the parameter block's isc_dpb_utf8_filename says) as the Linux client must see it: a drive path,
   alone or after "server:" or "server/port:", becomes the Unix path Wine maps it to; the rest is
   recoded to UTF-8. The result is malloc'd. */
char* gds32_database_name(const char* name, int utf8);

/* Copies the Firebird variables of the Windows environment into the Unix one, which the Linux
   client reads: a Windows program sets its variables where Wine keeps them, out of its sight. */
void gds32_sync_environment(void);

#endif

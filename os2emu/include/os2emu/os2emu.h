/* SPDX-License-Identifier: ISC */
/* The OS/2 base services that the system calls on and Linux lacks: the
 * platform's types and the device calls DosOpen, DosDevIOCtl and DosClose,
 * declared with the platform's signatures. Compiles as C and as C++. */
#ifndef OS2EMU_OS2EMU_H
#define OS2EMU_OS2EMU_H

#include "os2emu/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef APIENTRY
#define APIENTRY
#endif

typedef unsigned long ULONG;
typedef long LONG;
typedef ULONG* PULONG;
typedef void* PVOID;
typedef const char* PCSZ;
typedef ULONG HFILE;
typedef HFILE* PHFILE;
typedef unsigned long APIRET;
/* Extended attributes are never passed by the system; the record stays
 * opaque. */
typedef struct _EAOP2* PEAOP2;

#ifndef NO_ERROR
#define NO_ERROR 0
#endif
#ifndef ERROR_INVALID_FUNCTION
#define ERROR_INVALID_FUNCTION 1
#endif
#ifndef ERROR_FILE_NOT_FOUND
#define ERROR_FILE_NOT_FOUND 2
#endif
#ifndef ERROR_TOO_MANY_OPEN_FILES
#define ERROR_TOO_MANY_OPEN_FILES 4
#endif
#ifndef ERROR_INVALID_HANDLE
#define ERROR_INVALID_HANDLE 6
#endif
#ifndef ERROR_INVALID_PARAMETER
#define ERROR_INVALID_PARAMETER 87
#endif

/* DosOpen's attribute, open flags and open mode bits that the system uses. */
#define FILE_SYSTEM 0x0004
#define OPEN_ACTION_FAIL_IF_NEW 0x0000
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001
#define OPEN_ACCESS_READONLY 0x0000
#define OPEN_SHARE_DENYNONE 0x0040
#define OPEN_FLAGS_NOINHERIT 0x0080
/* What DosOpen reports through pulAction for an existing device. */
#define FILE_EXISTED 0x0001

/* Opens the installed device called name (ASCII case ignored) and stores its
 * handle through phf and FILE_EXISTED through pulAction (when not null).
 * Fails with ERROR_FILE_NOT_FOUND for a name that is not installed, 87 for a
 * null name or phf, 4 when every handle is in use, or the device's own
 * refusal of the open. */
OS2EMU_NODISCARD OS2EMU_API APIRET APIENTRY DosOpen(PCSZ name, PHFILE phf, PULONG pulAction,
                                                    ULONG cbFile, ULONG ulAttribute,
                                                    ULONG fsOpenFlags, ULONG fsOpenMode,
                                                    PEAOP2 peaop2);

/* Hands every argument, addresses and lengths unchanged, to the device behind
 * h and returns its result; ERROR_INVALID_HANDLE (6) for a handle that is not
 * open. */
OS2EMU_NODISCARD OS2EMU_API APIRET APIENTRY DosDevIOCtl(HFILE h, ULONG category, ULONG function,
                                                        PVOID pParams, ULONG cbParmLenMax,
                                                        PULONG pcbParmLen, PVOID pData,
                                                        ULONG cbDataLenMax, PULONG pcbDataLen);

/* Closes h and tells its device; ERROR_INVALID_HANDLE (6) for a handle that
 * is not open. */
OS2EMU_API APIRET APIENTRY DosClose(HFILE h);

#ifdef __cplusplus
}
#endif

#endif

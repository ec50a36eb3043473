/* SPDX-License-Identifier: ISC */
/* The mark of what leaves the stand-in library, which hides everything
 * else. A header of its own, so that the C runtime and socket headers can
 * mark their calls without taking in the platform's types. Compiles as C and
 * as C++. */
#ifndef OS2EMU_EXPORT_H
#define OS2EMU_EXPORT_H

#define OS2EMU_API __attribute__((visibility("default")))

/* The mark of a call whose result must be looked at, in C as in C++. */
#ifdef __cplusplus
#define OS2EMU_NODISCARD [[nodiscard]]
#else
#define OS2EMU_NODISCARD __attribute__((warn_unused_result))
#endif

#endif

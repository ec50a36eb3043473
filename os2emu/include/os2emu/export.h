/* SPDX-License-Identifier: ISC */
/* The mark of what leaves the stand-in library, which hides everything
 * else. A header of its own, so that the C runtime and socket headers can
 * mark their calls without taking in the platform's types. Compiles as C and
 * as C++. */
#ifndef OS2EMU_EXPORT_H
#define OS2EMU_EXPORT_H

#define OS2EMU_API __attribute__((visibility("default")))

#endif

/* SPDX-License-Identifier: ISC */
/* The environment that every test program gives itself when it starts
 * (test_environment.c): a fresh private directory, removed when the program
 * ends, named by TEST_ENVIRONMENT_VARIABLE; HOME, its "home" subdirectory;
 * OS2EMU_KELMDD=absent, so the machine has no security driver; none of TMP,
 * TEMP, UNIXROOT and ETC; and the sanitizer options that the tests rely on,
 * after any that the caller set. A program started with
 * TEST_ENVIRONMENT_VARIABLE already set (a test program's own children, a
 * debugger session that sets it on purpose) keeps the environment it has.
 *
 * The program runs in a mount namespace of its own in which only the
 * temporary directories (TMPDIR, where every test tree lives, and /tmp,
 * where GoogleTest captures output) and the kernel's own file systems are
 * writable: a test, or code under test,
 * that goes astray cannot write in the root directory, the real home or
 * /etc. */
#pragma once

#define TEST_ENVIRONMENT_VARIABLE "SEEDWELL_TEST_ENVIRONMENT"

#ifdef __cplusplus
extern "C" {
#endif

/* Puts the calling process in a mount namespace of its own (and a user
 * namespace mapping its own ids, unless it runs as root) in which every
 * mount is read-only but the count directories of dirs and what lies below
 * them, and, when keep_kernel_mounts, those below /proc, /sys and /dev.
 * Returns 0; 1, confining nothing, where the root directory is not a mount
 * point (a plain chroot, whose tree already keeps the run off the machine's
 * own files, and where a bind mount would reach the machine's mount
 * table); or -1 with errno when the confinement could not be made. */
int confine_writes_to(const char* const dirs[], int count, int keep_kernel_mounts);

/* True when the root directory is a mount point, as it is but in a plain
 * chroot. */
int root_is_mount_point(void);

#ifdef __cplusplus
}
#endif

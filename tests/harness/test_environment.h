/* SPDX-License-Identifier: ISC */
/* The environment that every test program gives itself when it starts
 * (test_environment.c): a fresh private directory, removed when the program
 * ends, named by TEST_ENVIRONMENT_VARIABLE; HOME, its "home" subdirectory;
 * OS2EMU_KELMDD=absent, so the machine has no security driver; none of TMP,
 * TEMP, UNIXROOT and ETC; and the sanitizer options that the tests rely on,
 * after any that the caller set. A program started with
 * TEST_ENVIRONMENT_VARIABLE already set (a test program's own children, a
 * debugger session that sets it on purpose) keeps the environment it has. */
#pragma once

#define TEST_ENVIRONMENT_VARIABLE "SEEDWELL_TEST_ENVIRONMENT"

#!/bin/sh
# SPDX-License-Identifier: ISC
# The strip of the package build: besides the symbols, drops the compiler's
# identification comments and notes, as Debian strips its packages' binaries.
exec strip --remove-section=.comment --remove-section=.note "$@"

#!/bin/sh
# SPDX-License-Identifier: ISC
# manpages_test.sh MANDIR: every manual page renders without a single warning,
# through groff with all warnings on and through the manual reader.
set -eu
man_dir=$1
status=0
for page in seedwell.1 seedwell-check.1 zel_prng_cmds.5 wardlex.3; do
    file=$man_dir/$page
    [ -f "$file" ] || { echo "FAIL: missing $file" >&2; exit 1; }
    warnings=$(groff -man -ww -z "$file" 2>&1) || warnings="$warnings (groff failed)"
    if [ -n "$warnings" ]; then
        echo "FAIL: groff on $page: $warnings" >&2
        status=1
    fi
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) ||
        warnings="$warnings (man failed)"
    if [ -n "$warnings" ]; then
        echo "FAIL: man on $page: $warnings" >&2
        status=1
    fi
    lines=$(MANWIDTH=80 man -l "$file" 2>/dev/null | wc -l)
    [ "$lines" -gt 20 ] || { echo "FAIL: $page renders to $lines lines" >&2; status=1; }
done
[ $status -eq 0 ] && echo "manual pages render cleanly"
exit $status

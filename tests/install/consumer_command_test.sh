#!/bin/sh
# SPDX-License-Identifier: ISC
# consumer_command_test.sh ROOT VERSION README WARDLEX3: builds the C example
# of README's "Using WARDLEX from C" with the commands that follow it there,
# run as written, and checks that the program prints WARDLEX's VERSION; and
# that wardlex(3) (WARDLEX3) gives the same build command.
#
# ROOT holds an installation into /usr (ROOT/usr: a staged installation or
# unpacked packages). The commands run in a private mount namespace whose /usr
# shows ROOT/usr laid over the machine's /usr, so they meet exactly that
# installation, whether or not the machine has WARDLEX installed itself.
# Without the rights to make the namespace (root, or an unprivileged user
# namespace), the test is skipped with status 77.
set -eu
root=$(cd "$1" && pwd) version=$2 readme=$3 manpage=$4
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

example=$(dirname "$0")/../../scripts/readme-example
sh "$example" c "$readme" >"$work/example.c"
sh "$example" sh "$readme" >"$work/commands.sh"
[ -s "$work/example.c" ] || fail "README has no C example under \"Using WARDLEX from C\""
[ -s "$work/commands.sh" ] || fail "README has no commands under \"Using WARDLEX from C\""

# The manual page gives the build command, the first line, word for word.
command=$(head -n 1 "$work/commands.sh" | tr -s ' ')
groff -man -Tascii -P-cbou "$manpage" 2>/dev/null | sed 's/^ *//' | tr -s ' ' |
    grep -qxF -- "$command" || fail "$manpage does not give the command: $command"

expect_file "$root/usr/include/wardlex.h"
cat >"$work/in-namespace.sh" <<EOF
set -eu
mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr
# The library that the program will load is the installation's own.
cmp -s /usr/lib/i386-linux-gnu/libwardlex.so.0 "$root/usr/lib/i386-linux-gnu/libwardlex.so.0" ||
    { echo "the namespace does not show the installation's libwardlex.so.0" >&2; exit 1; }
cd "$work"
sh -e ./commands.sh
# Debian's cross wrapper, which the README names beside PKG_CONFIG_LIBDIR,
# finds the same package.
if command -v i686-linux-gnu-pkg-config >/dev/null; then
    [ "\$(i686-linux-gnu-pkg-config --cflags --libs wardlex)" = \
        "\$(PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig pkg-config --cflags --libs wardlex)" ] ||
        { echo "i686-linux-gnu-pkg-config gives other flags for wardlex" >&2; exit 1; }
fi
EOF
if [ "$(id -u)" -eq 0 ]; then
    namespace="unshare --mount --propagation private"
else
    namespace="unshare --user --map-root-user --mount --propagation private"
fi
if [ "${SEEDWELL_TEST_NAMESPACES:-}" = no ]; then
    echo "SKIP: makes a mount namespace, which SEEDWELL_TEST_NAMESPACES=no forbids"
    exit 77
fi
if ! $namespace true 2>/dev/null; then
    echo "SKIP: cannot make a private mount namespace here (needs root or user namespaces)"
    exit 77
fi
out=$($namespace sh "$work/in-namespace.sh" 2>"$work/err") ||
    fail "the README's commands failed: $(cat "$work/err")"
printf '%s\n' "$out" | grep -q "^WARDLEX $version, " ||
    fail "the README's program did not print WARDLEX $version: $out $(cat "$work/err")"
echo "the README's commands build and run the example: $out"

#!/bin/sh
# SPDX-License-Identifier: ISC
# package_test.sh OUTDIR: checks the Debian packages that
# scripts/build-packages left in OUTDIR: lintian reports nothing, pedantic
# and informational tags included; hardening-check passes on every ELF file
# that they install; their computed dependencies, symbols, conffile and
# contents are the packaging's; the unpacked seedwell runs with the unpacked libraries; and
# the README's C example builds and runs against them.
set -eu
test_dir=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$test_dir/../.." && pwd)
out=$(cd "$1" && pwd)
. "$test_dir/lib.sh"
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
work=$(mktemp -d "$out/test.XXXXXX")
trap 'rm -rf "$work"' EXIT

deb() {
    printf '%s/%s_%s_i386.deb\n' "$out" "$1" "$version"
}
packages="seedwell libwardlex0 libwardlex-dev libos2emu1"
for p in $packages; do
    expect_file "$(deb "$p")"
done

lintian --pedantic -I --fail-on error,warning,info,pedantic "$out"/*.deb ||
    fail "lintian reported the tags above"

field() {
    dpkg-deb -f "$(deb "$1")" "$2"
}
# The dependencies that the linked libraries give (the fields that
# debian/control states are its own).
for p in $packages; do
    field "$p" Depends | grep -Eq 'libstdc\+\+|libgcc-s' &&
        fail "$p depends on the compiler's runtime: $(field "$p" Depends)"
done
depends=$(field seedwell Depends)
for dep in libc6 libssl3 libwardlex0 libos2emu1; do
    printf '%s\n' "$depends" | grep -Eq "(^|, )$dep( |,|\$)" ||
        fail "seedwell's Depends lacks $dep: $depends"
done

# Each library's symbols are those of its committed symbols file.
for lib in libwardlex0 libos2emu1; do
    shipped=$(dpkg-deb -I "$(deb $lib)" symbols | grep '^ ')
    committed=$(grep '^ ' "$top/debian/$lib.symbols")
    [ "$shipped" = "$committed" ] || fail "$lib ships the symbols: $shipped"
done
[ "$(dpkg-deb -I "$(deb seedwell)" conffiles)" = /etc/zel/zel_prng_cmds ] ||
    fail "the command file is not seedwell's one conffile"

# contains PACKAGE PATH...: the package holds each path.
contains() {
    contents=$(dpkg-deb -c "$(deb "$1")")
    shift
    for f in "$@"; do
        printf '%s\n' "$contents" | grep -q " \./$f\( \|\$\)" || fail "the package lacks $f"
    done
}
multiarch=usr/lib/i386-linux-gnu
contains seedwell usr/bin/seedwell etc/zel/zel_prng_cmds usr/share/man/man1/seedwell.1.gz \
    usr/share/man/man5/zel_prng_cmds.5.gz usr/share/doc/seedwell/copyright \
    usr/share/doc/seedwell/README.md.gz
contains libwardlex0 "$multiarch/libwardlex.so.$version" "$multiarch/libwardlex.so.0"
contains libos2emu1 "$multiarch/libos2emu.so.1.0.0" "$multiarch/libos2emu.so.1"
contains libwardlex-dev usr/include/wardlex.h "$multiarch/libwardlex.so" \
    "$multiarch/pkgconfig/wardlex.pc" "$multiarch/cmake/wardlex/wardlexConfig.cmake" \
    usr/share/man/man3/wardlex.3.gz usr/share/doc/libwardlex-dev/examples/example.c
[ "$(dpkg-deb -c "$(deb libwardlex-dev)" | grep -c ' -> wardlex\.3\.gz$')" = 22 ] ||
    fail "libwardlex-dev lacks the 22 manual page links"
for p in $packages; do
    dpkg-deb -c "$(deb "$p")" | grep -q 'libos2emu\.so -> ' &&
        fail "$p ships a development link for libos2emu"
done

root=$work/root
for p in $packages; do
    dpkg-deb -x "$(deb "$p")" "$root"
done
# The packaged command file is the fixed list, nothing of the build host's.
cmp -s "$root/etc/zel/zel_prng_cmds" "$top/debian/zel_prng_cmds" ||
    fail "the packaged command file is not debian/zel_prng_cmds"
grep -q '^prefix=/usr$' "$root/$multiarch/pkgconfig/wardlex.pc" ||
    fail "the packaged wardlex.pc does not name /usr"

# In /usr the multiarch directory is searched anyway: no search paths.
for f in $(elf_files "$root"); do
    readelf -d "$f" | grep -Eq '\((RUNPATH|RPATH)\)' && fail "$f has a search path"
    # The i386 C library's start files carry no control-flow marks, so no
    # i386 program of Debian 12 has them; everything else is asked for.
    hardening-check --nocfprotection "$f" || fail "hardening-check on ${f#"$root"}"
done

LIBRARY_PATH=$root/$multiarch
expect_loaded_from "$root/usr/bin/seedwell" "$root/$multiarch" libwardlex.so.0 libos2emu.so.1
expect_no_libstdcxx "$root/usr/bin/seedwell" "$root/$multiarch/libwardlex.so.0" \
    "$root/$multiarch/libos2emu.so.1"
unset LIBRARY_PATH
run_seedwell "$root" "$root/usr/bin/seedwell" "$root/$multiarch"

status=0
sh "$test_dir/consumer_command_test.sh" "$root" "$version" "$top/README.md" \
    "$top/man/wardlex.3" || status=$?
[ $status -eq 0 ] || [ $status -eq 77 ] || fail "the README's C example against the packages"

echo "package test passed: $packages"

#!/bin/sh
# SPDX-License-Identifier: ISC
# package_test.sh WORK VERSION: builds the Debian package of the Release tree
# WORK/release of the system's VERSION, checks its control fields, conffile
# and contents with dpkg-deb, unpacks it and runs the unpacked seedwell.
set -eu
work=$1 version=$2
. "$(dirname "$0")/lib.sh"

out=$work/package
rm -rf "$out"
cpack --config "$work/release/CPackConfig.cmake" -G DEB -B "$out" \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$out/seedwell_${version}_i386.deb
expect_file "$deb"

field() {
    dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" = seedwell ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = i386 ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for dep in libc6 libssl3; do
    printf '%s\n' "$depends" | grep -Eq "(^|, )$dep( |,|\$)" ||
        fail "Depends lacks $dep: $depends"
done
printf '%s\n' "$depends" | grep -q ':' && fail "Depends names an architecture: $depends"

[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/zel/zel_prng_cmds ] ||
    fail "the command file is not the package's one conffile"
dpkg-deb -I "$deb" shlibs | grep -q '^libwardlex 0 seedwell' ||
    fail "no shlibs entry for libwardlex"
# The library's symbols are exactly its 22 calls.
version_re=$(printf '%s\n' "$version" | sed 's/\./\\./g')
symbols=$(dpkg-deb -I "$deb" symbols | sed -n '/^libwardlex\.so\.0 /,/^[^ *]/p' | grep '^ ')
[ "$(printf '%s\n' "$symbols" | grep -c "^ DosUser[A-Za-z]*@Base $version_re\$")" = 22 ] &&
    [ "$(printf '%s\n' "$symbols" | wc -l)" = 22 ] ||
    fail "the symbols of libwardlex are not its 22 calls: $symbols"

contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/seedwell ./etc/zel/zel_prng_cmds \
    ./usr/lib/i386-linux-gnu/libwardlex.so.$version \
    ./usr/lib/i386-linux-gnu/libos2emu.so.$version \
    ./usr/lib/i386-linux-gnu/pkgconfig/wardlex.pc \
    ./usr/lib/i386-linux-gnu/cmake/wardlex/wardlexConfig.cmake \
    ./usr/include/wardlex.h ./usr/share/man/man1/seedwell.1.gz \
    ./usr/share/man/man3/wardlex.3.gz ./usr/share/man/man5/zel_prng_cmds.5.gz \
    ./usr/share/doc/seedwell/copyright ./usr/share/doc/seedwell/changelog.gz; do
    printf '%s\n' "$contents" | grep -q " $f\( \|\$\)" || fail "the package lacks $f"
done
printf '%s\n' "$contents" |
    grep -q ' \./usr/share/man/man3/DosUserGetAction\.3\.gz -> wardlex\.3\.gz$' ||
    fail "the package lacks the manual page DosUserGetAction(3)"
printf '%s\n' "$contents" | grep -Eq ' \./usr/etc|_CPack_Packages|/build' &&
    fail "the package holds files outside its layout"

root=$out/unpacked
dpkg-deb -x "$deb" "$root"
grep -q '^prefix=/usr$' "$root/usr/lib/i386-linux-gnu/pkgconfig/wardlex.pc" ||
    fail "the packaged wardlex.pc does not name /usr"
expect_loaded_from "$root/usr/bin/seedwell" "$root/usr/lib/i386-linux-gnu" \
    libwardlex.so.0 libos2emu.so.0
run_seedwell "$root" "$root/usr/bin/seedwell"

echo "package test passed"

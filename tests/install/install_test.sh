#!/bin/sh
# SPDX-License-Identifier: ISC
# install_test.sh TESTDIR WORK TOOLCHAIN VERSION: installs the Release tree
# WORK/release of the system's VERSION into a temporary prefix, checks its
# layout, its search paths and that nothing in it loads the C++ runtime,
# runs the installed seedwell, and builds and runs two programs of a user
# against the installed WARDLEX, one with pkg-config and make, one with
# CMake's find_package.
set -eu
test_dir=$1 work=$2 toolchain=$3 version=$4
. "$test_dir/lib.sh"

prefix=$work/prefix
rm -rf "$prefix" "$work/consumers"
cmake --install "$work/release" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install"; }

libdir=$prefix/lib/i386-linux-gnu
for f in bin/seedwell bin/seedwell-check include/wardlex.h etc/zel/zel_prng_cmds \
    lib/i386-linux-gnu/libwardlex.so.$version lib/i386-linux-gnu/libwardlex.so.0 \
    lib/i386-linux-gnu/libwardlex.so lib/i386-linux-gnu/libos2emu.so.1 \
    lib/i386-linux-gnu/pkgconfig/wardlex.pc \
    lib/i386-linux-gnu/cmake/wardlex/wardlexConfig.cmake \
    lib/i386-linux-gnu/cmake/wardlex/wardlexConfigVersion.cmake \
    share/man/man1/seedwell.1.gz share/man/man1/seedwell-check.1.gz \
    share/man/man5/zel_prng_cmds.5.gz \
    share/man/man3/wardlex.3.gz; do
    expect_file "$prefix/$f"
done
# The stand-in has no development files.
[ -e "$libdir/libos2emu.so" ] || [ -L "$libdir/libos2emu.so" ] &&
    fail "the installation has a development link libos2emu.so"
for call in DosUserQueryVersion DosUserQuery DosUserQuerySessMan; do
    [ "$(readlink "$prefix/share/man/man3/$call.3.gz")" = wardlex.3.gz ] ||
        fail "no manual page $call(3)"
done
for page in man1/seedwell.1.gz man5/zel_prng_cmds.5.gz man3/DosUserQuery.3.gz; do
    warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/$page" 2>&1 >/dev/null) &&
        [ -z "$warnings" ] || fail "installed page $page: $warnings"
done
readelf -d "$libdir/libwardlex.so.$version" | grep -q 'SONAME.*\[libwardlex\.so\.0\]' ||
    fail "libwardlex has no soname libwardlex.so.0"
readelf -h "$prefix/bin/seedwell" | grep -q 'Class:.*ELF32' ||
    fail "seedwell is not an i386 program"
grep -q "^prefix=$prefix\$" "$libdir/pkgconfig/wardlex.pc" ||
    fail "wardlex.pc does not name the prefix $prefix"

# The installed program finds its libraries in the prefix, through search
# paths relative to its own place only, and runs there without the C++
# runtime.
expect_loaded_from "$prefix/bin/seedwell" "$libdir" libwardlex.so.0 libos2emu.so.1
sh "$test_dir/runpath_test.sh" "$prefix" || fail "the prefix has search paths that name the current directory"
expect_no_libstdcxx "$prefix/bin/seedwell" "$libdir/libwardlex.so.0" "$libdir/libos2emu.so.1"
# The stand-in needs the C library alone (ld-linux.so.2 holds its
# thread-local storage), and WARDLEX the stand-in beside it.
expect_needed "$libdir/libos2emu.so.1" libc.so.6 ld-linux.so.2
expect_needed "$libdir/libwardlex.so.0" libos2emu.so.1 libc.so.6
expect_needed "$prefix/bin/seedwell" libwardlex.so.0 libos2emu.so.1 libcrypto.so.3 libc.so.6
# seedwell-check also takes logarithms for its conservative estimates.
expect_needed "$prefix/bin/seedwell-check" libwardlex.so.0 libos2emu.so.1 libcrypto.so.3 \
    liblzma.so.5 libm.so.6 libc.so.6
run_seedwell "$prefix" "$prefix/bin/seedwell"
"$prefix/bin/seedwell-check" -h >/dev/null || fail "the installed seedwell-check does not start"

# A second installation keeps a command file that its administrator edited,
# also when the edit is older than the file that would replace it.
printf '# edited\n' >>"$prefix/etc/zel/zel_prng_cmds"
touch -d 2000-01-01 "$prefix/etc/zel/zel_prng_cmds"
cmake --install "$work/release" --prefix "$prefix" >"$work/install-again.log" 2>&1 ||
    { cat "$work/install-again.log"; fail "second cmake --install"; }
tail -n 1 "$prefix/etc/zel/zel_prng_cmds" | grep -qx '# edited' ||
    fail "a second installation replaced the edited command file"
grep -q "Keeping: .*/etc/zel/zel_prng_cmds" "$work/install-again.log" ||
    fail "the second installation did not report the kept command file"

# check_consumer OUTPUT: what both consumers print without the driver.
check_consumer() {
    printf '%s\n' "$1" | grep -qx 'version 0\.4\.1' ||
        fail "consumer printed no version: $1"
    printf '%s\n' "$1" | grep -qx 'current 2 uid -7' ||
        fail "consumer did not get 2 without the driver: $1"
}

# A user's C program built with pkg-config and make.
mkdir -p "$work/consumers"
cp -R "$test_dir/consumer-pkgconfig" "$work/consumers/pkgconfig"
PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH= \
    make -C "$work/consumers/pkgconfig" >"$work/consumer-pkgconfig.log" 2>&1 ||
    { cat "$work/consumer-pkgconfig.log"; fail "pkg-config consumer build"; }
expect_loaded_from "$work/consumers/pkgconfig/consumer" "$libdir" libwardlex.so.0 libos2emu.so.1
out=$(OS2EMU_KELMDD=absent "$work/consumers/pkgconfig/consumer") ||
    fail "pkg-config consumer exited with $?: $out"
check_consumer "$out"

# A user's C++ program built with CMake's find_package.
cmake -S "$test_dir/consumer-cmake" -B "$work/consumers/cmake" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >"$work/consumer-cmake.log" 2>&1 &&
cmake --build "$work/consumers/cmake" >>"$work/consumer-cmake.log" 2>&1 ||
    { cat "$work/consumer-cmake.log"; fail "CMake consumer build"; }
expect_loaded_from "$work/consumers/cmake/consumer" "$libdir" libwardlex.so.0 libos2emu.so.1
out=$(OS2EMU_KELMDD=absent "$work/consumers/cmake/consumer") ||
    fail "CMake consumer exited with $?: $out"
check_consumer "$out"

# On an x86-64 host, the same project configured without -m32 is told to
# add it; with the README's flags and no toolchain file it builds.
case $(c++ -dumpmachine) in
x86_64-*)
    if cmake -S "$test_dir/consumer-cmake" -B "$work/consumers/cmake-host" \
        -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer-host.log" 2>&1; then
        fail "a consumer of the host's ABI found the i386 package"
    fi
    grep -q -- "-m32" "$work/consumer-host.log" ||
        { cat "$work/consumer-host.log"; fail "the refusal of another ABI does not name -m32"; }
    CFLAGS=-m32 CXXFLAGS=-m32 cmake -S "$test_dir/consumer-cmake" -B "$work/consumers/cmake-m32" \
        -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer-m32.log" 2>&1 &&
    cmake --build "$work/consumers/cmake-m32" >>"$work/consumer-m32.log" 2>&1 ||
        { cat "$work/consumer-m32.log"; fail "CMake consumer build with -m32"; }
    check_consumer "$(OS2EMU_KELMDD=absent "$work/consumers/cmake-m32/consumer")"
    ;;
esac

echo "install test passed"

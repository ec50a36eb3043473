#!/bin/sh
# SPDX-License-Identifier: ISC
# configure.sh SOURCE BUILD [CMAKE-ARGUMENT...]: configures BUILD afresh as the
# Release tree of the Debian package: installed into /usr, for i386, with the
# compiler and linker hardening that Debian builds its packages with.
set -eu
source_dir=$(cd "$1" && pwd)
build_dir=$2
shift 2

flags() {
    (cd "$source_dir" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1")
}
# CMake reads no CPPFLAGS of its own, so the preprocessor's flags join the
# compilers'. The toolchain's -m32 is added to these.
CFLAGS="$(flags CFLAGS) $(flags CPPFLAGS)"
CXXFLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)"
LDFLAGS=$(flags LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

exec cmake --fresh -S "$source_dir" -B "$build_dir" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i386-linux.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_STRIP="$source_dir/cmake/debian/strip.sh" \
    -DSEEDWELL_TESTS=OFF -DSEEDWELL_BENCH=OFF -DSEEDWELL_SANITIZE=OFF "$@"

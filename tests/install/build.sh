#!/bin/sh
# SPDX-License-Identifier: ISC
# build.sh SOURCE WORK: configures and builds SOURCE in WORK/release as
# `make build` does, for the prefix /usr, with the copies that an
# installation takes (preinstall), and stages its installation into /usr
# under WORK/staged: the trees that the other install tests use.
#
# The Release tree is kept from one run to the next and built again as
# `make build` rebuilds it, so a warm suite does not rebuild it whole while
# nothing else runs; the staged installation is made afresh every time, so
# that nothing an earlier run installed is left in it.
set -eu
source_dir=$1 work=$2
log=$work/release.log

rm -rf "$work/staged"
{
    cmake -S "$source_dir" -B "$work/release" \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i386-linux.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DSEEDWELL_TESTS=OFF -DSEEDWELL_BENCH=OFF &&
    cmake --build "$work/release" -j "${JOBS:-$(nproc)}" --target all preinstall &&
    DESTDIR=$work/staged cmake --install "$work/release"
} >"$log" 2>&1 || { cat "$log"; exit 1; }
echo "built $work/release and staged it in $work/staged"

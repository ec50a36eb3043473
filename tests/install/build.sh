#!/bin/sh
# SPDX-License-Identifier: ISC
# build.sh SOURCE WORK: configures SOURCE in WORK/release with the release
# preset, as `make build` does but with Ninja (the suite's own tree uses
# Makefiles, so both generators are built, installed and tested), for the
# prefix /usr, and stages its installation into /usr under WORK/staged:
# the trees that the other install tests use.
#
# The Release tree is kept from one run to the next and built again as
# `make build` rebuilds it, so a warm suite does not rebuild it whole while
# nothing else runs; the staged installation is made afresh every time, so
# that nothing an earlier run installed is left in it.
set -eu
source_dir=$1 work=$2
log=$work/release.log

rm -rf "$work/staged"
# A tree left by another generator is configured afresh.
fresh=
if [ -f "$work/release/CMakeCache.txt" ] &&
    ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$work/release/CMakeCache.txt"; then
    fresh=--fresh
fi
{
    cmake $fresh -S "$source_dir" --preset release -B "$work/release" -G Ninja \
        -DCMAKE_INSTALL_PREFIX=/usr &&
    cmake --build "$work/release" -j "${JOBS:-$(nproc)}" &&
    DESTDIR=$work/staged cmake --install "$work/release"
} >"$log" 2>&1 || { cat "$log"; exit 1; }
echo "built $work/release and staged it in $work/staged"

#!/bin/sh
# SPDX-License-Identifier: ISC
# build.sh SOURCE WORK: configures and builds SOURCE in WORK/release exactly
# as `make package` does, the tree that the install and package tests use.
set -eu
source_dir=$1 work=$2

sh "$source_dir/cmake/debian/configure.sh" "$source_dir" "$work/release" \
    >"$work/release-configure.log" 2>&1 ||
    { cat "$work/release-configure.log"; exit 1; }
cmake --build "$work/release" -j "$(nproc)" >"$work/release-build.log" 2>&1 ||
    { cat "$work/release-build.log"; exit 1; }
echo "built $work/release"

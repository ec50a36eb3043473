# SPDX-License-Identifier: ISC
# Helpers shared by the install and package tests.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect_file PATH: PATH exists (a file or a link to one).
expect_file() {
    [ -e "$1" ] || fail "missing $1"
}

# run_seedwell ROOT PROGRAM [LIBDIR]: runs an installed seedwell with ROOT as
# its Unix root and a home of its own, without the security driver (and with
# LIBDIR as its library path, when given), and checks that it reads the
# command file under ROOT, prints 48 bytes as hexadecimal and leaves its seed
# file.
run_seedwell() {
    root=$1 program=$2 library_dir=${3:-}
    home=$(mktemp -d "$work/home.XXXXXX")
    out=$(confined "$work" env -i PATH=/usr/bin:/bin HOME="$home" UNIXROOT="$root" \
        ${library_dir:+LD_LIBRARY_PATH=$library_dir} \
        OS2EMU_KELMDD=absent "$program" -v -x 2>"$home.err") ||
        { cat "$home.err" >&2; rm -rf "$home" "$home.err"; fail "$program -x failed"; }
    printf '%s\n' "$out" | grep -Eqx '[0-9a-f]{96}' ||
        { rm -rf "$home" "$home.err"; fail "$program -x printed '$out'"; }
    grep -Fq "/etc/zel/zel_prng_cmds -> $root/etc/zel/zel_prng_cmds" "$home.err" ||
        { cat "$home.err" >&2; rm -rf "$home" "$home.err"; fail "$program did not read $root/etc/zel/zel_prng_cmds"; }
    seed_size=$(stat -c %s "$home/.zel/prng_seed" 2>/dev/null || echo none)
    rm -rf "$home" "$home.err"
    [ "$seed_size" = 1024 ] || fail "$program left a seed file of size $seed_size"
}

# confined DIR COMMAND...: runs COMMAND in a mount namespace of its own
# (and, unless run as root, a user namespace whose user 0 is the caller,
# since mount(8) acts for user 0 only) in which the root file system is
# read-only but DIR: a run that goes astray cannot write in the root
# directory or the real home. Where namespaces are not to be made
# (SEEDWELL_TEST_NAMESPACES=no, as in the package build, which runs as an
# unprivileged user in a tree of its own) or the root is no mount point (a
# plain chroot), COMMAND runs as it is.
confined() {
    dir=$1
    shift
    # A plain chroot, whose root is no mount point, already keeps the run
    # off the machine's files, and cannot make its root private.
    if [ "${SEEDWELL_TEST_NAMESPACES:-}" = no ] || ! mountpoint -q /; then
        "$@"
        return
    fi
    if [ "$(id -u)" = 0 ]; then map=; else map=--map-root-user; fi
    unshare --mount $map sh -c 'mount --make-rprivate / && mount --bind "$1" "$1" &&
        mount -o remount,bind,ro / && shift && exec "$@"' sh "$dir" "$@"
}

# expect_loaded_from PROGRAM DIR LIB...: the dynamic loader finds every
# library of PROGRAM, lists each LIB, and resolves each of this system's
# libraries that it loads inside DIR, not in the build tree or elsewhere.
# With LIBRARY_PATH set, the loader is given it as its library path.
expect_loaded_from() {
    program=$1 dir=$(realpath "$2")
    shift 2
    map=$(env -i ${LIBRARY_PATH:+LD_LIBRARY_PATH=$LIBRARY_PATH} \
        LD_TRACE_LOADED_OBJECTS=1 "$program") ||
        fail "cannot list the libraries of $program"
    printf '%s\n' "$map" | grep -q 'not found' &&
        fail "$program misses a library: $map"
    for lib in "$@"; do
        printf '%s\n' "$map" | awk -v lib="$lib" '$1 == lib { found = 1 } END { exit !found }' ||
            fail "$program does not load $lib: $map"
    done
    for lib in libwardlex.so.0 libos2emu.so.1; do
        path=$(printf '%s\n' "$map" | awk -v lib="$lib" '$1 == lib && $2 == "=>" { print $3 }')
        [ -z "$path" ] || [ "$(realpath "$path")" = "$(realpath "$dir/$lib")" ] ||
            fail "$program loads $lib from $path, not from $dir"
    done
}

# elf_files DIR...: every ELF program and shared library under the
# directories, one a line.
elf_files() {
    find "$@" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) | sort |
        while IFS= read -r f; do
            [ "$(od -An -tx1 -N4 "$f" | tr -d ' ')" = 7f454c46 ] && printf '%s\n' "$f"
        done
    return 0
}

# expect_needed FILE LIB...: FILE names exactly the libraries LIB as its
# dependencies (DT_NEEDED), in any order, so that no library of the
# compiler's runtime (libstdc++, libgcc_s) slips in beside them.
expect_needed() {
    f=$1
    shift
    needed=$(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort | tr '\n' ' ')
    wanted=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [ "$needed" = "$wanted" ] || fail "${f##*/} needs $needed; expected $wanted"
}

# expect_no_libstdcxx FILE...: the dynamic loader loads no C++ runtime for
# any of the files (with LIBRARY_PATH as its library path, when set).
expect_no_libstdcxx() {
    for f in "$@"; do
        map=$(env -i ${LIBRARY_PATH:+LD_LIBRARY_PATH=$LIBRARY_PATH} ldd "$f") ||
            fail "cannot list the libraries of $f"
        printf '%s\n' "$map" | grep -q 'libstdc++' && fail "$f loads the C++ runtime: $map"
    done
    return 0
}

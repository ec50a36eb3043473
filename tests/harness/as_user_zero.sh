#!/bin/sh
# SPDX-License-Identifier: ISC
# as_user_zero.sh [--net] PROGRAM [ARG...]: runs a test program whose cases
# need user 0 (whom the user database names without the driver) or mounts,
# or with --net, a privileged port of the loopback. Under root it runs as
# it is. An ordinary user runs it as user 0 of a user namespace of its own,
# with a private mount namespace (and with --net a network namespace whose
# loopback is up), where the kernel allows that, so those cases run instead
# of skipping; elsewhere, or with SEEDWELL_TEST_NAMESPACES=no (the package
# build), it runs as it is, and they skip and say why.
net=
if [ "${1:-}" = --net ]; then
    net=--net
    shift
fi
namespace="unshare --user --map-root-user --mount $net"
if [ "$(id -u)" -eq 0 ] || [ "${SEEDWELL_TEST_NAMESPACES:-}" = no ] ||
    ! $namespace true 2>/dev/null; then
    exec "$@"
fi
if [ -z "$net" ]; then
    exec $namespace -- "$@"
fi
ip=$(command -v ip || echo /usr/sbin/ip)
if ! [ -x "$ip" ]; then
    exec "$@"
fi
exec $namespace -- sh -c '"$0" link set lo up && exec "$@"' "$ip" "$@"

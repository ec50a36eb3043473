#!/bin/sh
# SPDX-License-Identifier: ISC
# as_user_zero.sh [--net] PROGRAM [ARG...]: runs a test program whose cases
# need user 0 (whom the user database names without the driver) or mounts,
# or with --net, a privileged port of the loopback.
#
# An ordinary user runs it as user 0 of a user namespace of its own, with a
# private mount namespace, where the kernel allows that, so those cases run
# instead of skipping. With --net, root and an ordinary user alike run it
# in a network namespace whose loopback is up, so that its port is the
# program's alone. Elsewhere, or with SEEDWELL_TEST_NAMESPACES=no (the
# package build), it runs as it is, and those cases skip and say why.
net=
if [ "${1:-}" = --net ]; then
    net=--net
    shift
fi
if [ "$(id -u)" -ne 0 ]; then
    namespace="unshare --user --map-root-user --mount $net"
elif [ -n "$net" ]; then
    namespace="unshare --net"
else
    exec "$@"
fi
if [ "${SEEDWELL_TEST_NAMESPACES:-}" = no ] || ! $namespace true 2>/dev/null; then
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

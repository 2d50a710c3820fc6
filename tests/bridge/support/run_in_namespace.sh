#!/usr/bin/env bash
# Runs a bridge test binary's InNamespace tests inside a network namespace made here, with
# BRIDGE_NAMESPACE naming the setup so each test knows where it runs:
#   loopback-only         lo (127.0.0.1) alone
#   loopback-and-veth     lo, then a veth end with 192.0.2.1 (a documentation address, never routed)
#   one-ephemeral-port    lo alone, and the system's choice of a local port limited to 40001
# It uses a plain network namespace as root, a user namespace otherwise, and exits 77 (skipped)
# where neither can be made.
# usage: run_in_namespace.sh SETUP TEST_BINARY
set -euo pipefail
setup=$1
tests=$2
if [[ -z "${BRIDGE_NAMESPACE:-}" ]]; then
   if [[ $(id -u) -eq 0 ]] && unshare --net true 2>/dev/null; then
      exec unshare --net env BRIDGE_NAMESPACE="$setup" "$0" "$@"
   fi
   if unshare --user --map-root-user --net true 2>/dev/null; then
      exec unshare --user --map-root-user --net env BRIDGE_NAMESPACE="$setup" "$0" "$@"
   fi
   echo "no network namespace can be made here: skipped" >&2
   exit 77
fi
ip link set lo up
case "$setup" in
   loopback-only) ;;
   loopback-and-veth)
      ip link add sbc0 type veth peer name sbc1
      ip addr add 192.0.2.1/24 dev sbc0
      ip link set sbc0 up
      ;;
   one-ephemeral-port)
      echo "40001 40001" > /proc/sys/net/ipv4/ip_local_port_range
      ;;
   *)
      echo "unknown namespace setup: $setup" >&2
      exit 2
      ;;
esac
exec "$tests" --gtest_filter='InNamespace*'

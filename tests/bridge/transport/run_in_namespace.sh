#!/usr/bin/env bash
# Runs the transport tests that need a known interface list inside a network namespace made here:
#   loopback-only       lo (127.0.0.1) alone
#   loopback-and-veth   lo, then a veth end with 192.0.2.1 (a documentation address, never routed)
set -euo pipefail
setup=$1
tests=$2
if [[ -z "${BRIDGE_NAMESPACE:-}" ]]; then
   exec unshare --net env BRIDGE_NAMESPACE="$setup" "$0" "$@"
fi
ip link set lo up
if [[ "$setup" == loopback-and-veth ]]; then
   ip link add sbc0 type veth peer name sbc1
   ip addr add 192.0.2.1/24 dev sbc0
   ip link set sbc0 up
fi
exec "$tests" --gtest_filter='InNamespace*'

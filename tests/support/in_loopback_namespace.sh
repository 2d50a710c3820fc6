#!/usr/bin/env bash
# Runs a test command in a network namespace of its own that has only loopback, so that nothing the
# command does (the bridge's multicast join on every interface, say) reaches a real interface. It uses
# a plain network namespace as root, a user namespace otherwise, and runs the command as it is only
# where neither can be made.
# usage: in_loopback_namespace.sh COMMAND [ARGUMENTS...]
set -euo pipefail
if [[ -n "${SBC_IN_LOOPBACK_NAMESPACE:-}" ]]; then
   ip link set lo up
   exec "$@"
fi
if [[ $(id -u) -eq 0 ]] && unshare --net true 2>/dev/null; then
   exec unshare --net env SBC_IN_LOOPBACK_NAMESPACE=1 "$0" "$@"
fi
if unshare --user --map-root-user --net true 2>/dev/null; then
   exec unshare --user --map-root-user --net env SBC_IN_LOOPBACK_NAMESPACE=1 "$0" "$@"
fi
exec "$@"

#!/bin/bash
# Runs a test program in a private network and mount namespace whose /etc/resolv.conf names a
# dnsmasq on 127.0.0.1:53, beside the crafted DNS server on 127.0.0.1:5353. Nothing of the host's
# own resolver configuration or network is touched; both servers end with this script (and are
# killed if it dies). Needs root. Usage: run_with_dns.sh PROGRAM [ARGS...]; the environment variable
# TUNNELDNS_DNSMASQ_CONF names another zone file for dnsmasq (default: dnsmasq.conf beside this).
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
   echo "run_with_dns.sh: namespaces need root; skipped" >&2
   exit 77
fi
if [[ "${TUNNELDNS_IN_NAMESPACE:-}" != 1 ]]; then
   exec unshare --mount --net --propagation private env TUNNELDNS_IN_NAMESPACE=1 "$0" "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
children=()
cleanup()
{
   for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
   wait 2>/dev/null || true
   rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
echo "nameserver 127.0.0.1" > "$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf

setpriv --pdeathsig KILL dnsmasq --keep-in-foreground --conf-file="${TUNNELDNS_DNSMASQ_CONF:-$here/dnsmasq.conf}" \
   --log-facility="$work/dnsmasq.log" &
children+=($!)
setpriv --pdeathsig KILL /usr/bin/python3 "$here/crafted_dns.py" 127.0.0.1 5353 &
children+=($!)

ready=0
for _ in $(seq 50); do
   if [[ -n "$(ss -Hlun 'sport = :53')" && -n "$(ss -Hlun 'sport = :5353')" ]]; then
      ready=1
      break
   fi
   sleep 0.1
done
if [[ $ready -ne 1 ]]; then
   echo "run_with_dns.sh: the DNS servers did not come up" >&2
   cat "$work/dnsmasq.log" >&2 || true
   exit 1
fi

"$@"

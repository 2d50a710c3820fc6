#!/usr/bin/env bash
# Checks examples/tarvok-sbc.service with systemd-analyze, its program path pointed at the build: the
# unit verifies without remarks and, where systemd-analyze can rate a unit file offline, its exposure
# is rated 3.0 or lower.
# usage: verify_service_unit.sh UNIT_FILE BINARY
set -euo pipefail
unit=$1
binary=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed -e "s|^ExecStart=/usr/local/bin/tarvok-sbc |ExecStart=$binary |" -e "s|^WorkingDirectory=.*|WorkingDirectory=$dir|" \
   "$unit" > "$dir/tarvok-sbc.service"
grep -q "^ExecStart=$binary " "$dir/tarvok-sbc.service"
output=$(systemd-analyze verify "$dir/tarvok-sbc.service" 2>&1) || { echo "$output"; exit 1; }
# verify also prints what it finds wrong without failing; the unit must be free of remarks of its own.
if grep -F "tarvok-sbc.service" <<<"$output"; then
   exit 1
fi
echo "unit verified"

if ! systemd-analyze security --help 2>/dev/null | grep -q -- "--offline"; then
   echo "systemd-analyze cannot rate a unit file offline here: exposure not rated"
   exit 0
fi
# The threshold counts tenths: 30 is the rating 3.0.
rating=$(systemd-analyze security --offline=true --threshold=30 "$dir/tarvok-sbc.service" 2>&1) || {
   echo "$rating" | grep -E "✗|Overall"
   echo "the unit's exposure is rated above 3.0"
   exit 1
}
grep "Overall exposure level" <<<"$rating"

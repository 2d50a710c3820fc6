#!/usr/bin/env bash
# Runs one fuzz target for a bounded time from its seed corpus (and SEED_DIR.dict, when there is one):
#   run-fuzzer.sh BINARY SEED_DIR WORK_DIR [SECONDS]
# The environment's SBC_FUZZ_SECONDS overrides SECONDS (15 by default). What the run finds stays in
# WORK_DIR, never in the seeds. Fails on any crash, leak, time-out or sanitizer report; the input that
# caused it is left in WORK_DIR (crash-*, leak-*, timeout-*); `BINARY FILE` replays it, and with
# SBC_FUZZ_LOG set the system's log of that run goes to standard error.
set -euo pipefail
binary=$1
seeds=$2
work=$3
seconds=${SBC_FUZZ_SECONDS:-${4:-15}}
rm -rf "$work"
mkdir -p "$work/corpus"
# A dictionary beside the seeds (SEED_DIR.dict) gives the mutations the input's own words.
dictionary=()
if [[ -f "$seeds.dict" ]]; then
   dictionary=(-dict="$seeds.dict")
fi
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 "${dictionary[@]}" \
   -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds"

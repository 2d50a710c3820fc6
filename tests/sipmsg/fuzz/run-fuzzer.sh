#!/usr/bin/env bash
# Runs one fuzz target for a bounded time from its seed corpus: run-fuzzer.sh BINARY SEED_DIR WORK_DIR
# SBC_FUZZ_SECONDS sets the time (20 s by default). Fails on any crash, leak or sanitizer report.
set -euo pipefail
binary=$1
seeds=$2
work=$3
rm -rf "$work"
mkdir -p "$work/corpus"
exec "$binary" -max_total_time="${SBC_FUZZ_SECONDS:-20}" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
   -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds"

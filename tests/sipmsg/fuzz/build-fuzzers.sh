#!/usr/bin/env bash
# Builds the message model's libFuzzer targets with clang: build-fuzzers.sh SOURCE_ROOT OUT_DIR
set -euo pipefail
root=$1
out=$2
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -I"$root")
# Only what the message model needs, so the fuzzers do not depend on the rest of the library.
units=(Data DataStream BaseException Message Log Subsystem Tuple ParseText Random Parameter BranchParameter
       ParserCategory Uri NameAddr Via MethodTypes HeaderValues StartLine Headers Contents SdpSession
       SdpContents SipMessage SipMessageRead Helper)
mkdir -p "$out/objects"
printf '%s\n' "${units[@]}" |
   xargs -P 3 -I{} clang++ "${flags[@]}" -c "$root/resip/{}.cpp" -o "$out/objects/{}.o"
objects=()
for unit in "${units[@]}"; do objects+=("$out/objects/$unit.o"); done
for fuzzer in SipMessageFuzzer SdpFuzzer; do
   clang++ "${flags[@]}" -fsanitize=fuzzer "$root/tests/sipmsg/fuzz/$fuzzer.cpp" "${objects[@]}" -lpthread \
      -o "$out/$fuzzer"
done

#!/usr/bin/env bash
# Runs each fuzz target of a libFuzzer build for FUZZ_SECONDS over a scratch copy of its committed
# corpus, one target at a time. New inputs stay in the scratch folder unless FUZZ_MERGE=1, which
# merges those that add coverage back into fuzz/corpus/<target>/ (-merge=1 keeps the corpus small).
# Crashes are saved in the scratch folder and named in the output.
#
# Usage: fuzz/run.sh <build folder> [target...]   (default: every target the build has)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: fuzz/run.sh <build folder> [target...]}
shift
seconds=${FUZZ_SECONDS:-60}
merge=${FUZZ_MERGE:-0}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do
    name=$(basename "$dir")
    [ -x "$build/fuzz/$name" ] && targets+=("$name")
  done
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/emberslate-fuzz.XXXXXX")
echo "fuzz: scratch folder $scratch"
status=0
for t in "${targets[@]}"; do
  work="$scratch/$t"
  mkdir -p "$work/corpus" "$work/crashes"
  cp fuzz/corpus/"$t"/* "$work/corpus/" 2>/dev/null || true
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=("-dict=fuzz/$t.dict")
  # A target's own libFuzzer flags, one per line (longer inputs, a tighter time limit).
  flags=()
  [ -f "fuzz/$t.flags" ] && mapfile -t flags < "fuzz/$t.flags"
  echo "fuzz: $t for ${seconds}s"
  if ! "$build/fuzz/$t" "$work/corpus" "${dict[@]}" "${flags[@]}" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$work/crashes/" 2>"$work/log"; then
    status=1
    echo "fuzz: $t FAILED; see $work/log and $work/crashes/"
  fi
  grep -E '^(#[0-9]+ +DONE|Done|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' \
    "$work/log" || true
  grep -E '^#[0-9]+' "$work/log" | tail -n 1 || true
  if [ "$merge" = 1 ]; then
    "$build/fuzz/$t" -merge=1 "fuzz/corpus/$t" "$work/corpus" "${dict[@]}" 2>>"$work/log" >/dev/null
    echo "fuzz: merged new finds of $t into fuzz/corpus/$t"
  fi
done
exit $status

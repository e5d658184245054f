#!/usr/bin/env bash
# Times opening a document as an editing session (tmb-open: scan, weave, projection of the writing
# text) against md4c turning the same bytes into HTML, on about 1 MB of generated prose and on the
# CommonMark suite's spec.txt. Runs alternate between the programs, each run on the input followed by
# one on an empty input: a program's start-up (tmb-open loads the text stack's libraries, which the
# application has loaded long before it opens a document) is the median of the empty runs, and the
# opening time is the median on the input less it. Each line gives the best and median wall time,
# the start-up, the opening time and its ratio to md4c's, and the peak memory (the session's includes
# its UTF-16 text).
#
#   [TMB_TESTDATA_DIR=…] bench/compare-opening.sh [runs]   (the test data defaults to ../shared/testdata)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-11}"
build="$root/build"
work="$build/bench/compare-opening"

. "$root/bench/peers/prepare.sh"

python3 "$root/bench/generate-prose.py" "$work/prose.md"
cp "${TMB_TESTDATA_DIR:-$root/../shared/testdata}/commonmark-0.31.2/spec.txt" "$work/spec.md"
: >"$work/empty.md"

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
best() { tr ' ' '\n' | grep -v '^$' | sort -n | head -1; }
# Wall time of one run in seconds; bash's own clock, so that no timing process is counted in it.
timed() {
  local start="$EPOCHREALTIME"
  "$@" >/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }'
}
names=("tmb-open" "md4c")
commands=("$build/tools/tmb-open" "$work/md4c-render")
for input in prose.md spec.md; do
  declare -A times=() startups=() memory=()
  for index in "${!names[@]}"; do
    /usr/bin/time -o "$work/measure" -f "%M" ${commands[$index]} <"$work/$input" >/dev/null
    memory[$index]="$(cat "$work/measure")"
  done
  for ((run = 0; run < runs; ++run)); do
    for index in "${!names[@]}"; do
      times[$index]+="$(timed ${commands[$index]} <"$work/$input") "
      startups[$index]+="$(timed ${commands[$index]} <"$work/empty.md") "
    done
  done
  opening() { awk -v a="$(median <<<"${times[$1]}")" -v b="$(median <<<"${startups[$1]}")" 'BEGIN { print a - b }'; }
  reference="$(opening 1)"
  echo "$input: $(wc -c <"$work/$input") bytes, $runs runs each"
  for index in "${!names[@]}"; do
    net="$(opening "$index")"
    printf '  %-9s best %5.3f s  median %5.3f s  start-up %5.3f s  opening %5.3f s (%.2f of md4c)  peak %4d MB\n' \
      "${names[$index]}" "$(best <<<"${times[$index]}")" "$(median <<<"${times[$index]}")" \
      "$(median <<<"${startups[$index]}")" "$net" "$(awk -v a="$net" -v b="$reference" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
      "$((memory[$index] / 1024))"
  done
done

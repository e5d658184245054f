#!/usr/bin/env bash
# Times opening a document as an editing session (tmb-open: scan, weave, projection of the writing
# text, with the allocator settings the application ships with) against md4c turning the same bytes
# into HTML, on about 1 MB of generated prose and on the CommonMark suite's spec.txt. Runs alternate
# between the programs, each run on the input followed by one on an empty input: a program's start-up
# (tmb-open loads the text stack's libraries, which the application has loaded long before it opens a
# document) is the median of the empty runs, and the opening is the median on the input less it. Each
# line gives the wall time (best, median, start-up, opening and its ratio to md4c's), the processor
# time (user and system, start-up subtracted the same way: steadier than the wall time on a loaded
# machine), the page faults of one opening beyond start-up, and the peak memory (the session's
# includes its UTF-16 text).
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
difference() { awk -v a="$1" -v b="$2" 'BEGIN { print a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0 ? a / b : 0) }'; }
# One run: its wall and processor seconds (user and system, to the millisecond) from bash's `time`,
# and GNU time's minor page faults and peak memory. GNU time's own start-up is in every run alike, so
# subtracting the empty runs removes it.
measured() {
  local TIMEFORMAT='%3R %3U %3S'
  { time /usr/bin/time -o "$work/measure" -f "%R %M" "$@" >/dev/null 2>&1; } 2>"$work/clock"
  read -r wall user system <"$work/clock"
  read -r faults peak <"$work/measure"
  echo "$wall $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') $faults $peak"
}
names=("tmb-open" "md4c")
commands=("$build/tools/tmb-open" "$work/md4c-render")
for input in prose.md spec.md; do
  declare -A walls=() cpus=() faults=() idleWalls=() idleCpus=() idleFaults=() memory=()
  for ((run = 0; run < runs; ++run)); do
    for index in "${!names[@]}"; do
      read -r wall cpu fault peak < <(measured ${commands[$index]} <"$work/$input")
      walls[$index]+="$wall " cpus[$index]+="$cpu " faults[$index]+="$fault " memory[$index]="$peak"
      read -r wall cpu fault peak < <(measured ${commands[$index]} <"$work/empty.md")
      idleWalls[$index]+="$wall " idleCpus[$index]+="$cpu " idleFaults[$index]+="$fault "
    done
  done
  opening() { difference "$(median <<<"${walls[$1]}")" "$(median <<<"${idleWalls[$1]}")"; }
  processor() { difference "$(median <<<"${cpus[$1]}")" "$(median <<<"${idleCpus[$1]}")"; }
  referenceWall="$(opening 1)"
  referenceCpu="$(processor 1)"
  echo "$input: $(wc -c <"$work/$input") bytes, $runs runs each"
  for index in "${!names[@]}"; do
    net="$(opening "$index")"
    cpu="$(processor "$index")"
    printf '  %-9s wall best %5.3f s  median %5.3f s  start-up %5.3f s  opening %5.3f s (%.2f of md4c)\n' \
      "${names[$index]}" "$(best <<<"${walls[$index]}")" "$(median <<<"${walls[$index]}")" \
      "$(median <<<"${idleWalls[$index]}")" "$net" "$(ratio "$net" "$referenceWall")"
    printf '  %-9s processor %5.3f s (%.2f of md4c)  page faults %6d  peak %4d MB\n' "" "$cpu" \
      "$(ratio "$cpu" "$referenceCpu")" \
      "$(difference "$(median <<<"${faults[$index]}")" "$(median <<<"${idleFaults[$index]}")")" \
      "$((memory[$index] / 1024))"
  done
done

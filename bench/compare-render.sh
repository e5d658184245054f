#!/usr/bin/env bash
# Times tmb-render against cmark-gfm (with its GitHub extensions) and md4c (GitHub dialect) on the
# CommonMark 0.31.2 suite's document (spec.txt) repeated 50 times, about 10 MB of real Markdown, and on
# about 1 MB of generated prose (the prose of compare-opening.sh). Runs alternate between the programs;
# each line gives the best and median wall time, the median's share of cmark-gfm's and of md4c's, and
# the peak memory. Installs the peers when they are missing.
#
#   [TMB_TESTDATA_DIR=…] bench/compare-render.sh [runs]   (the test data defaults to ../shared/testdata)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-11}"
build="$root/build"
work="$build/bench/compare-render"

. "$root/bench/peers/prepare.sh"

spec="${TMB_TESTDATA_DIR:-$root/../shared/testdata}/commonmark-0.31.2/spec.txt"
: >"$work/spec50.md"
for _ in $(seq 50); do cat "$spec" >>"$work/spec50.md"; done

python3 "$root/bench/generate-prose.py" "$work/prose.md"

names=("tmb-render" "cmark-gfm" "md4c")
commands=("$build/tools/tmb-render --dialect 1"
          "cmark-gfm -e table -e strikethrough -e autolink -e tagfilter -e tasklist"
          "$work/md4c-render")
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
best() { tr ' ' '\n' | grep -v '^$' | sort -n | head -1; }
for input in spec50.md prose.md; do
  declare -A times=() memory=()
  for ((run = 0; run < runs; ++run)); do
    for index in "${!names[@]}"; do
      # Milliseconds, which the 1 MB input needs; the peak memory from a run of its own.
      start=$(date +%s%N)
      ${commands[$index]} <"$work/$input" >/dev/null
      times[$index]+="$(( ($(date +%s%N) - start) / 1000000 )) "
    done
  done
  for index in "${!names[@]}"; do
    /usr/bin/time -o "$work/measure" -f "%M" ${commands[$index]} <"$work/$input" >/dev/null
    memory[$index]="$(cat "$work/measure")"
  done
  cmark="$(median <<<"${times[1]}")"
  md4c="$(median <<<"${times[2]}")"
  echo "$input: $(wc -c <"$work/$input") bytes, $runs runs each"
  for index in "${!names[@]}"; do
    middle="$(median <<<"${times[$index]}")"
    printf '%-11s best %5d ms  median %5d ms  (%.2f of cmark-gfm, %.2f of md4c)  peak %4d MB\n' "${names[$index]}" \
      "$(best <<<"${times[$index]}")" "$middle" "$(awk -v a="$middle" -v b="$cmark" 'BEGIN { print a / b }')" \
      "$(awk -v a="$middle" -v b="$md4c" 'BEGIN { print a / b }')" "$((memory[$index] / 1024))"
  done
done

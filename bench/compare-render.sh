#!/usr/bin/env bash
# Times tmb-render against cmark-gfm (with its GitHub extensions) and md4c (GitHub dialect) on the
# CommonMark 0.31.2 suite's document (spec.txt) repeated 50 times, about 10 MB of real Markdown, and on
# about 1 MB of generated prose (the prose of compare-opening.sh). Runs alternate between the programs;
# each line gives the best and median wall time, the median's share of cmark-gfm's and of md4c's, and
# the peak memory. Installs the peers when they are missing.
#
#   bench/compare-render.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-11}"
build="$root/build"
work="$build/bench/compare-render"

"$root/scripts/setup"
"$root/scripts/setup" "$root/bench/peers/debian-packages.txt"
"$root/scripts/build" "$build"
mkdir -p "$work"
cc -O2 "$root/bench/peers/md4c-render.c" $(pkg-config --cflags --libs md4c-html) -o "$work/md4c-render"

spec="$root/../shared/testdata/commonmark-0.31.2/spec.txt"
: >"$work/spec50.md"
for _ in $(seq 50); do cat "$spec" >>"$work/spec50.md"; done

# Prose: paragraphs of words with now and then emphasis, a link or code, under a heading now and then.
python3 - "$work/prose.md" <<'PYTHON'
import random, sys, textwrap
random.seed(1)
words = "the a of writer chapter light morning river stone window quiet letter evening road".split()
out, size = [], 0
while size < 1 << 20:
    if random.random() < 0.1:
        line = "## " + " ".join(random.choice(words) for _ in range(4)) + "\n\n"
    else:
        sentence = []
        for _ in range(random.randint(40, 90)):
            word = random.choice(words)
            roll = random.random()
            if roll < 0.03:
                word = "*" + word + "*"
            elif roll < 0.04:
                word = "[" + word + "](https://example.org/" + word + ")"
            elif roll < 0.05:
                word = "`" + word + "`"
            sentence.append(word)
        text = " ".join(sentence)
        line = textwrap.fill(text, 72) + ".\n\n"
    out.append(line)
    size += len(line)
open(sys.argv[1], "w").write("".join(out))
PYTHON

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

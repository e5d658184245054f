#!/usr/bin/env python3
# Writes about 1 MB (or the number of bytes given after the path) of generated prose to the path given:
# paragraphs of words with now and then emphasis, a link or code, under a heading now and then. Seeded,
# so every run writes the same text.
import random, sys, textwrap
random.seed(1)
wanted = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 20
words = "the a of writer chapter light morning river stone window quiet letter evening road".split()
out, size = [], 0
while size < wanted:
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

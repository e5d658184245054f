"""Unusual files in the real window: a byte-order mark, NUL bytes, a table too long to fill up and a
paragraph of 20,000 nested links keep every byte the writer did not touch."""

from desktop import run_cases

WIDE_HEAD = b"|" + b"a|" * 1025 + b"\n|" + b"-|" * 1025 + b"\n"
NESTED_LINKS = b"[" * 20000 + b"a" + b"](u)" * 20000

CASES = [
    {"name": "a byte-order mark stays before the heading",
     "before": b"\xef\xbb\xbf# Heading\n\ntext\n",
     "actions": [("key", "ctrl+End"), ("type", "s")],
     "after": b"\xef\xbb\xbf# Heading\n\ntexts\n"},
    {"name": "NUL bytes stay where the writer did not type",
     "before": b"a\x00b\n\n*c\x00*\n\nend\n",
     "actions": [("key", "ctrl+End"), ("type", "s")],
     "after": b"a\x00b\n\n*c\x00*\n\nends\n"},
    {"name": "the rows of a table past its filling stay rows",
     "before": WIDE_HEAD + b"x\n" * 66,
     "actions": [("key", "ctrl+End"), ("type", "y")],
     "after": WIDE_HEAD + b"x\n" * 65 + b"xy\n"},
    {"name": "a paragraph of nested links takes a letter at its end",
     "before": NESTED_LINKS + b"\n",
     "actions": [("key", "ctrl+End"), ("type", "s")],
     "after": NESTED_LINKS + b"s\n"},
]

run_cases(CASES)

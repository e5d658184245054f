"""Unusual files in the real window: a byte-order mark, NUL bytes and a table too long to fill up
keep every byte the writer did not touch."""

from desktop import run_cases

WIDE_HEAD = b"|" + b"a|" * 1025 + b"\n|" + b"-|" * 1025 + b"\n"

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
]

run_cases(CASES)

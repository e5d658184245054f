"""Typing in the real window writes the file a writer would have written in a plain editor."""

from desktop import run_cases

CASES = [
    {"name": "letters at the end of a paragraph",
     "before": b"The cat\n",
     "actions": [("key", "ctrl+End"), ("type", "s")],
     "after": b"The cats\n"},
    {"name": "Return then a new paragraph",
     "before": b"First.\n",
     "actions": [("key", "ctrl+End Return"), ("type", "Second")],
     "after": b"First.\n\nSecond\n"},
    {"name": "Backspace removes the last letter",
     "before": b"Words\n",
     "actions": [("key", "ctrl+End BackSpace")],
     "after": b"Word\n"},
]

run_cases(CASES)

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
    {"name": "a letter in a heading right above its text",
     "before": b"# Title\nBody text.\n\nMore.\n",
     "actions": [("key", "ctrl+Home End"), ("type", "s")],
     "after": b"# Titles\nBody text.\n\nMore.\n"},
    {"name": "Return then a new paragraph between two",
     "before": b"One.\n\nTwo.\n\nThree.\n",
     "actions": [("key", "ctrl+Home End Return"), ("type", "Mid")],
     "after": b"One.\n\nMid\n\nTwo.\n\nThree.\n"},
    {"name": "Return then a new paragraph after several",
     "before": b"One.\n\nTwo.\n\nThree.\n",
     "actions": [("key", "ctrl+End Return"), ("type", "Four")],
     "after": b"One.\n\nTwo.\n\nThree.\n\nFour\n"},
    {"name": "Return at the end then Backspace leaves the file as it was",
     "before": b"One.\n\nTwo.\n",
     "actions": [("key", "ctrl+End Return BackSpace")],
     "after": b"One.\n\nTwo.\n"},
    {"name": "a letter in a task item",
     "before": b"- [ ] one\n- [ ] two\n\nAfter.\n",
     "actions": [("key", "ctrl+Home End"), ("type", "s")],
     "after": b"- [ ] ones\n- [ ] two\n\nAfter.\n"},
    {"name": "Return at the end of a task item then its text",
     "before": b"Before.\n\n- [ ] one\n\nAfter.\n",
     "actions": [("key", "ctrl+Home Down End Return"), ("type", "two")],
     "after": b"Before.\n\n- [ ] one\n- [ ] two\n\nAfter.\n"},
    {"name": "Backspace removes the last letter",
     "before": b"Words\n",
     "actions": [("key", "ctrl+End BackSpace")],
     "after": b"Word\n"},
]

run_cases(CASES)

"""A long document opened in the real window takes keys at once, wherever they go: the page shows its
first screens before the rest is laid out, and keys typed meanwhile reach the whole document."""

from desktop import run_cases

PARAGRAPH = (b"A writer keeps notes on [the long walk](https://example.org/walk) each evening,\n"
             b"and the lines wrap by hand where the plain editor of the day ended them.\n\n")
# About 1 MB of hard-wrapped prose with links, ending with its last paragraph's line feed.
LONG = PARAGRAPH * (1_000_000 // len(PARAGRAPH)) + b"The last line.\n"

CASES = [
    {"name": "a letter at the end, typed as soon as the window shows",
     "before": LONG,
     "actions": [("key", "ctrl+End"), ("type", "s")],
     "after": LONG[:-1] + b"s\n"},
    {"name": "letters at the start",
     "before": LONG,
     "actions": [("key", "ctrl+Home"), ("type", "My")],
     "after": b"My" + LONG},
    {"name": "Return at the end starts a new paragraph",
     "before": LONG,
     "actions": [("key", "ctrl+End Return"), ("type", "More")],
     "after": LONG + b"\nMore\n"},
]

run_cases(CASES, file_name="long.md")

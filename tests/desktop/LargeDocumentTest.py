"""A long document opened in the real window takes keys at once, wherever they go: the page shows its
first screens before the rest is laid out, the rest is laid out in slices while the window scrolls,
and keys typed meanwhile reach the whole document."""

from desktop import run_cases

PARAGRAPH = (b"A writer keeps notes on [the long walk](https://example.org/walk) each evening,\n"
             b"and the lines wrap by hand where the plain editor of the day ended them.\n\n")
# About 1 MB of hard-wrapped prose with links, ending with its last paragraph's line feed.
LONG = PARAGRAPH * (1_000_000 // len(PARAGRAPH)) + b"The last line.\n"

# A list and a table before the long prose: keys typed in them re-read only the list or the table.
STRUCTURED = (b"Intro line.\n\n- first item\n- second item\n\n| name | value |\n|------|-------|\n"
              b"| cell | text |\n\n")

CASES = [
    {"name": "a letter at the end, typed as soon as the window shows",
     "before": LONG,
     "actions": [("key", "ctrl+End"), ("type", "s")],
     "after": LONG[:-1] + b"s\n"},
    {"name": "letters at the start",
     "before": LONG,
     "actions": [("key", "ctrl+Home"), ("type", "My")],
     "after": b"My" + LONG},
    {"name": "Page Down while the end is laid out, then a letter where the caret was",
     "before": LONG,
     "actions": [("key", "Next Next Next Next"), ("type", "s")],
     "after": b"s" + LONG},
    {"name": "letters typed as soon as the window shows, where it leaves the caret, then one at the end",
     "before": LONG,
     "actions": [("type", "My"), ("key", "ctrl+End"), ("type", "s")],
     "after": b"My" + LONG[:-1] + b"s\n"},
    {"name": "a letter at the end at once, then letters at the start",
     "before": LONG,
     "actions": [("key", "ctrl+End"), ("type", "s"), ("key", "ctrl+Home"), ("type", "My")],
     "after": b"My" + LONG[:-1] + b"s\n"},
    {"name": "a letter at the end once the layout had time to finish",
     "before": LONG,
     "actions": [("wait", 3), ("key", "ctrl+End"), ("type", "s")],
     "after": LONG[:-1] + b"s\n"},
    {"name": "Return at the end starts a new paragraph",
     "before": LONG,
     "actions": [("key", "ctrl+End Return"), ("type", "More")],
     "after": LONG + b"\nMore\n"},
]

CASES += [
    {"name": "a letter at the end of a list item",
     "before": STRUCTURED + LONG,
     "actions": [("key", "ctrl+Home Down End"), ("type", "s")],
     "after": STRUCTURED.replace(b"first item", b"first items") + LONG},
    {"name": "Return at the end of a list item starts a new item",
     "before": STRUCTURED + LONG,
     "actions": [("key", "ctrl+Home Down End Return"), ("type", "new")],
     "after": STRUCTURED.replace(b"- first item\n", b"- first item\n- new\n") + LONG},
    {"name": "letters in a table cell",
     "before": STRUCTURED + LONG,
     "actions": [("key", "ctrl+Home Down Down Down Down End"), ("type", "ss")],
     "after": STRUCTURED.replace(b"| cell | text |", b"| cell | textss |") + LONG},
]

run_cases(CASES, file_name="long.md")

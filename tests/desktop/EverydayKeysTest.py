"""The keys a writer presses most, at the places where they used to fail, in the real window."""

from desktop import run_cases

CASES = [
    {"name": "a letter on a quote's empty last line starts a paragraph of the quote",
     "before": b"> a\n>\n",
     "actions": [("key", "ctrl+End"), ("type", "x")],
     "after": b"> a\n>\n> x\n"},
    {"name": "Return at the end of a quote paragraph continues the same quote",
     "before": b"> q\n",
     "actions": [("key", "ctrl+End Return"), ("type", "r")],
     "after": b"> q\n>\n> r\n"},
    {"name": "Backspace right after Return in a list removes the new item",
     "before": b"- a\n- b\n",
     "actions": [("key", "ctrl+Home End Return BackSpace"), ("type", "c")],
     "after": b"- ac\n- b\n"},
    {"name": "Backspace at the start of a heading makes it a paragraph",
     "before": b"# Title\n",
     "actions": [("key", "ctrl+Home BackSpace")],
     "after": b"Title\n"},
    {"name": "Right at the end of emphasis ending a paragraph steps out of it",
     "before": b"Line with *it*\n",
     "actions": [("key", "ctrl+End Right"), ("type", "s")],
     "after": b"Line with *it*s\n"},
    {"name": "a bullet list started on the line Return made",
     "before": b"Para\n",
     "actions": [("key", "ctrl+End Return"), ("type", "- x")],
     "after": b"Para\n\n- x\n"},
    {"name": "Return and a letter at the end of a paragraph before a code block",
     "before": b"Run this:\n\n```\nx\n```\n",
     "actions": [("key", "ctrl+Home End Return"), ("type", "y")],
     "after": b"Run this:\n\ny\n\n```\nx\n```\n"},
    {"name": "Return inside an autolink splits it into two links to its address",
     "before": b"See <https://example.org/a> now.\n",
     "actions": [("key", "ctrl+Home" + " Right" * 15 + " Return")],
     "after": b"See [https\\://exa](https://example.org/a)\n\n[mple.org/a](https://example.org/a) now.\n"},
    {"name": "keys held with Alt type nothing",
     "before": b"Text\n",
     "actions": [("key", "ctrl+End alt+x alt+z"), ("type", "s")],
     "after": b"Texts\n"},
]

run_cases(CASES)

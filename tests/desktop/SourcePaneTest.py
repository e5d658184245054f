"""The Markdown source pane in the real window: Ctrl+/ opens it, keys typed there are saved as typed, and
Escape there leaves focus mode (the page takes the keys again: Return makes a new paragraph), and a copy
from the page pastes there as plain Markdown."""

from desktop import run_cases

CASES = [
    {"name": "markup typed in the pane is saved as it stands",
     "before": b"# Notes\n\nFirst line.\n",
     "actions": [("key", "ctrl+slash"), ("key", "ctrl+End"), ("type", "*New* line, with [a link](x.md)!")],
     "after": b"# Notes\n\nFirst line.\n*New* line, with [a link](x.md)!"},
    {"name": "Return and Backspace in the pane of a CRLF file keep its line breaks",
     "before": b"one\r\ntwo\r\n",
     "actions": [("key", "ctrl+slash"), ("key", "ctrl+Home End Return"), ("type", "- item"),
                 ("key", "BackSpace"), ("type", "x")],
     "after": b"one\r\n- itex\r\ntwo\r\n"},
    {"name": "Escape in the pane leaves focus mode and gives the keys back to the page",
     "before": b"Alpha\n",
     "actions": [("key", "ctrl+d"), ("wait", 0.5), ("key", "ctrl+slash"), ("key", "ctrl+Home End"),
                 ("key", "Escape"), ("wait", 0.5), ("key", "Return"), ("type", "Beta")],
     "after": b"Alpha\n\nBeta\n"},
    {"name": "words copied on the page and pasted in the pane are saved as a person writes them",
     "before": b"Some **bold** and more.\n",
     "actions": [("key", "ctrl+Home" + " Right" * 5 + " shift+Right" * 8), ("key", "ctrl+c"),
                 ("key", "ctrl+slash"), ("key", "ctrl+End Return"), ("key", "ctrl+v")],
     "after": b"Some **bold** and more.\n\n**bold** and"},
]

run_cases(CASES)

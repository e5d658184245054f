"""Menu items, their keys and the table bar's buttons in the real window write the file a writer
would have written in a plain editor."""

from desktop import run_cases

TABLE = b"Intro\n\n| a | b |\n| --- | --- |\n| c | d |\n"

CASES = [
    {"name": "Format > Table > Add Row Below through the menu's mnemonics",
     "before": TABLE,
     "actions": [("key", "ctrl+End alt+o t Down Return")],
     "after": TABLE + b"|  |  |\n"},
    {"name": "the table bar's + Row button, below the table",
     "before": TABLE,
     "actions": [("key", "ctrl+End"), ("wait", 0.3), ("click", 218, 225)],
     "after": TABLE + b"|  |  |\n"},
    {"name": "Move Section Down with its key",
     "before": b"# A\n\na\n\n# B\n\nb\n",
     "actions": [("key", "ctrl+super+Down")],
     "after": b"# B\n\nb\n\n# A\n\na\n"},
    {"name": "Inline Code over the selection with its key",
     "before": b"one two\n",
     "actions": [("key", "ctrl+a ctrl+e")],
     "after": b"`one two`\n"},
    {"name": "Undo from the Edit menu",
     "before": b"Words\n",
     "actions": [("key", "ctrl+End"), ("type", "!"), ("key", "alt+e Return")],
     "after": b"Words\n"},
]

run_cases(CASES)

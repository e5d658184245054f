"""Prose typed in the real window is saved as a person would type it in a plain editor: spaces and
punctuation stay plain, and only a character that would otherwise make Markdown gets an escape."""

from desktop import run_cases

CASES = [
    {"name": "prose at the end of a paragraph",
     "before": b"The cat sat.\n",
     "actions": [("key", "ctrl+End"), ("type", " Hello, you! It works: yes (really).")],
     "after": b"The cat sat. Hello, you! It works: yes (really).\n"},
    {"name": "a clause inside a paragraph",
     "before": b"The cat sat.\n",
     "actions": [("key", "ctrl+Home" + " Right" * 7), ("type", ", quietly,")],
     "after": b"The cat, quietly, sat.\n"},
    {"name": "a new paragraph after Return",
     "before": b"First.\n",
     "actions": [("key", "ctrl+End Return"), ("type", "Well, #1 and snake_case & more.")],
     "after": b"First.\n\nWell, #1 and snake_case & more.\n"},
    {"name": "a heading and a list item",
     "before": b"# Title\n\n- one\n",
     "actions": [("key", "ctrl+Home End"), ("type", " (draft): v2!"), ("key", "ctrl+End"), ("type", ", two & three.")],
     "after": b"# Title (draft): v2!\n\n- one, two & three.\n"},
    {"name": "a copied word pasted in the middle of a word",
     "before": b"An example with *style* here.\n",
     "actions": [("key", "ctrl+Home" + " Right" * 16 + " shift+Right" * 5 + " ctrl+c ctrl+Home" + " Right" * 6 +
                  " ctrl+v")],
     "after": b"An exa*style*mple with *style* here.\n"},
    {"name": "a copied sentence pasted in the middle of a word",
     "before": b"One, two (three)!\n\nAn example.\n",
     "actions": [("key", "ctrl+Home shift+End ctrl+c ctrl+End" + " Left" * 5 + " ctrl+v")],
     "after": b"One, two (three)!\n\nAn exaOne, two (three)!mple.\n"},
    {"name": "a tag keeps the one escape it needs",
     "before": b"See\n",
     "actions": [("key", "ctrl+End"), ("type", " <div>")],
     "after": b"See <div\\>\n"},
]

run_cases(CASES)

"""Bold and italic chosen with the keyboard in the real window are saved as a person would write them in
a plain editor: the delimiters stand next to plain text, and the paragraph's other punctuation stays plain
even where the command rebuilt the paragraph."""

from desktop import run_cases

CASES = [
    {"name": "bold on a word between punctuation",
     "before": b"Hello, you! It works: yes (really).\n",
     "actions": [("key", "ctrl+Home" + " Right" * 15 + " shift+Right" * 5), ("key", "ctrl+b")],
     "after": b"Hello, you! It **works**: yes (really).\n"},
    {"name": "bold across two paragraphs",
     "before": b"One, two.\n\nThree (four).\n",
     "actions": [("key", "ctrl+Home" + " Right" * 5 + " shift+Right" * 10), ("key", "ctrl+b")],
     "after": b"One, **two.**\n\n**Three** (four).\n"},
    {"name": "italic across a list item and its nested item",
     "before": b"- a cat, quietly\n  - a dog (loud); yes\n",
     "actions": [("key", "ctrl+Home" + " Right" * 7 + " shift+Right" * 13), ("key", "ctrl+i")],
     "after": b"- a cat, _quietly_\n  - _a dog_ (loud); yes\n"},
    {"name": "bold after typing keeps the typed punctuation plain",
     "before": b"Start.\n\nEnd.\n",
     "actions": [("key", "ctrl+Home End"), ("type", " Well, #1 & more!"),
                 ("key", "ctrl+Home" + " Right" * 18 + " shift+Right" * 9), ("key", "ctrl+b")],
     "after": b"Start. Well, #1 & **more!**\n\n**End**.\n"},
]

run_cases(CASES)

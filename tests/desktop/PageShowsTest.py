"""What the page shows, checked in the real window: a picture beside the document appears on the page, a
right-to-left table stands at the right of the text, and typing in tab-indented code or after a picture
writes what a plain editor would."""

import os
import subprocess
import sys

from desktop import Session, parse_arguments, run_actions, run_cases

# A red picture of 64 × 48 pixels beside the document.
RED = (224, 16, 16)

CASES = [
    {"name": "typing after a tab in code keeps the tab",
     "before": b"```\n\tx\n```\n",
     "actions": [("key", "ctrl+Home Down End"), ("type", "y")],
     "after": b"```\n\txy\n```\n"},
    {"name": "typing after a picture keeps its destination",
     "before": b"See ![red](red.png) here\n",
     "actions": [("key", "ctrl+End"), ("type", "s")],
     "after": b"See ![red](red.png) heres\n"},
]


def red_columns(png_path):
    """The x of every pixel of the screenshot in the picture's red."""
    width = int(subprocess.run(["identify", "-format", "%w", png_path], check=True, capture_output=True).stdout)
    dump = subprocess.run(["convert", png_path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return [(at // 3) % width for at in range(0, len(dump) - 2, 3)
            if abs(dump[at] - RED[0]) < 24 and abs(dump[at + 1] - RED[1]) < 24 and abs(dump[at + 2] - RED[2]) < 24]


def red_picture_shown(app, contents):
    """The mean x of the red picture once the page shows it whole, or None when it never does."""
    session = Session(app)
    try:
        subprocess.run(["convert", "-size", "64x48", "xc:#e01010", session.path("red.png")], check=True)
        path = session.open("notes.md", contents)
        screenshot = os.path.join(session.folder, "shown.png")
        for _ in range(50):
            run_actions(session, path, [("wait", 0.2)])
            session.screenshot(screenshot)
            columns = red_columns(screenshot)
            if len(columns) >= 64 * 48 * 0.9:
                return sum(columns) / len(columns)
        return None
    finally:
        session.close()


def picture_checks(app):
    """Each check's name and whether it held."""
    shown = red_picture_shown(app, b"A picture:\n\n![red](red.png)\n")
    # The picture in a table's first column: on the left in a left-to-right table, on the right (with the
    # table at the text's right edge) when the header reads right to left.
    left = red_picture_shown(app, b"| ![red](red.png) | ab |\n|---|---|\n| c | d |\n")
    right = red_picture_shown(app, "| ![red](red.png) | \u05e9\u05dd |\n|---|---|\n| c | d |\n".encode())
    return [("a picture beside the document shows", shown is not None),
            ("a right-to-left table stands at the right of the text",
             left is not None and right is not None and right - left > 300)]


if __name__ == "__main__":
    checks = picture_checks(parse_arguments().app)
    for name, held in checks:
        print(("ok      " if held else "FAILED  ") + name)
    shown = all(held for _, held in checks)
    try:
        run_cases(CASES)
    except SystemExit as finished:
        sys.exit(1 if finished.code or not shown else 0)

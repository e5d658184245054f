"""What the page shows, checked in the real window: a picture beside the document appears on the page, and
typing in tab-indented code or after a picture writes what a plain editor would."""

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


def red_pixels(png_path):
    """How many pixels of the screenshot are the picture's red."""
    dump = subprocess.run(["convert", png_path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return sum(1 for at in range(0, len(dump) - 2, 3)
               if abs(dump[at] - RED[0]) < 24 and abs(dump[at + 1] - RED[1]) < 24 and abs(dump[at + 2] - RED[2]) < 24)


def picture_beside_the_document_shows(app):
    session = Session(app)
    try:
        subprocess.run(["convert", "-size", "64x48", "xc:#e01010", session.path("red.png")], check=True)
        path = session.open("notes.md", b"A picture:\n\n![red](red.png)\n")
        screenshot = os.path.join(session.folder, "shown.png")
        for _ in range(50):
            run_actions(session, path, [("wait", 0.2)])
            session.screenshot(screenshot)
            if red_pixels(screenshot) >= 64 * 48 * 0.9:
                return True
        return False
    finally:
        session.close()


if __name__ == "__main__":
    shown = picture_beside_the_document_shows(parse_arguments().app)
    print(("ok      " if shown else "FAILED  ") + "a picture beside the document shows")
    try:
        run_cases(CASES)
    except SystemExit as finished:
        sys.exit(1 if finished.code or not shown else 0)

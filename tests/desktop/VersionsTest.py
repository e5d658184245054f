"""Versions in the real window: three saves with edits, the Versions pane opened from the View menu's
key, then the Versions window from the File menu, whose two pages mark the changed parts, and where the
oldest version's first changed part is restored; a last save must write exactly that text. Screenshots
of the pane and the window are kept beside the test's output when TMB_DESKTOP_SHOTS names a folder.
"""

import os
import subprocess
import time

from desktop import read_bytes, run_scenarios


def shoot(session, name):
    folder = os.environ.get("TMB_DESKTOP_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        session.screenshot(os.path.join(folder, name))


# The page's selection colour, in which the comparison marks the changed parts.
MARK = (203, 226, 240)


def marked_pixels(png_path, left, top, width, height):
    """How many pixels of that part of the screenshot are in the marking colour."""
    dump = subprocess.run(["convert", png_path, "-crop", f"{width}x{height}+{left}+{top}", "-depth", "8", "rgb:-"],
                          check=True, capture_output=True).stdout
    return sum(1 for at in range(0, len(dump) - 2, 3)
               if abs(dump[at] - MARK[0]) < 12 and abs(dump[at + 1] - MARK[1]) < 12 and abs(dump[at + 2] - MARK[2]) < 12)


def focus_window(session, title):
    found = session.windows(title)
    session.xdotool("windowfocus", "--sync", found[-1])
    time.sleep(0.5)


def restore_one_part(session, path):
    session.key("ctrl+Home")
    session.type("New ")
    first = session.save(path)
    session.key("ctrl+End")
    session.type(" Last")
    second = session.save(path)
    session.key("ctrl+End Return")
    session.type("Delta.")
    third = session.save(path)
    time.sleep(1.0)  # the versions are recorded off the main thread

    session.key("ctrl+super+v")  # View > Versions
    time.sleep(1.5)
    shoot(session, "versions-pane.png")

    session.key("alt+f v Down Return")  # File > Versions > Browse Versions...
    focus_window(session, "Versions")
    # The oldest version (the text as opened), then its first changed part.
    session.key("End")
    time.sleep(1.0)
    shoot(session, "versions-window.png")
    # Both pages (current text on the left, the version on the right) mark their changed lines.
    comparison = os.path.join(session.folder, "comparison.png")
    session.screenshot(comparison)
    marked = (marked_pixels(comparison, 130, 136, 490, 550) > 300, marked_pixels(comparison, 640, 136, 490, 550) > 300)
    session.key("Tab Tab Tab space")
    time.sleep(0.5)
    session.key("Escape")
    session.xdotool("windowfocus", "--sync", session.window)
    time.sleep(0.5)
    restored = session.save(path)
    return ((first, second, third, marked, restored),
            (b"New Alpha.\n\nBeta.\n\nGamma.\n",
             b"New Alpha.\n\nBeta.\n\nGamma. Last\n",
             b"New Alpha.\n\nBeta.\n\nGamma. Last\n\nDelta.\n",
             (True, True),
             b"Alpha.\n\nBeta.\n\nGamma. Last\n\nDelta.\n"))


run_scenarios([("restore one changed part of the oldest version", b"Alpha.\n\nBeta.\n\nGamma.\n",
                restore_one_part)])

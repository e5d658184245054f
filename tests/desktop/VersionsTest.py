"""Versions in the real window: three saves with edits, the Versions pane opened from the View menu's
key, then the Versions window from the File menu, where the oldest version's first changed part is
restored; a last save must write exactly that text. Screenshots of the pane and the window are kept
beside the test's output when TMB_DESKTOP_SHOTS names a folder.
"""

import os
import time

from desktop import read_bytes, run_scenarios


def shoot(session, name):
    folder = os.environ.get("TMB_DESKTOP_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        session.screenshot(os.path.join(folder, name))


def focus_window(session, title):
    found = session.xdotool("search", "--sync", "--onlyvisible", "--name", title).split()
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
    session.key("Tab Tab Tab space")
    time.sleep(0.5)
    session.key("Escape")
    session.xdotool("windowfocus", "--sync", session.window)
    time.sleep(0.5)
    restored = session.save(path)
    return ((first, second, third, restored),
            (b"New Alpha.\n\nBeta.\n\nGamma.\n",
             b"New Alpha.\n\nBeta.\n\nGamma. Last\n",
             b"New Alpha.\n\nBeta.\n\nGamma. Last\n\nDelta.\n",
             b"Alpha.\n\nBeta.\n\nGamma. Last\n\nDelta.\n"))


run_scenarios([("restore one changed part of the oldest version", b"Alpha.\n\nBeta.\n\nGamma.\n",
                restore_one_part)])

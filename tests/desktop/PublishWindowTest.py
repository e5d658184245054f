"""Publishing in the real window: Ctrl+Shift+P opens the publish window at once while its preview is
built off the main thread, so the writer's typing in the document goes on meanwhile and is saved; then
the window shows the snapshot's pages and their thumbnails. Screenshots of the window are kept when
TMB_DESKTOP_SHOTS names a folder.
"""

import os
import time

from desktop import run_scenarios

PUBLISH_TITLE = "Tambrel — Publish"
# Long enough for several pages.
CHAPTER = b"# Field Notes\n\n" + b"".join(
    b"## Day %d\n\nThe river ran high and brown after the rain; we counted herons on the far bank.\n\n" % day
    for day in range(1, 40)).rstrip(b"\n") + b"\n"


def shoot(session, name):
    folder = os.environ.get("TMB_DESKTOP_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        session.screenshot(os.path.join(folder, name))


def typing_goes_on_while_the_preview_is_built(session, path):
    session.key("ctrl+shift+p")
    # The publish window shows at once and takes the focus; the preview is built after it shows.
    window = session.windows(PUBLISH_TITLE)[-1]
    session.xdotool("windowfocus", "--sync", session.window)
    session.key("ctrl+End")
    session.type(" Typed during the preview.")
    saved = session.save(path)
    # No window manager runs under Xvfb: raise and focus the window directly.
    session.xdotool("windowraise", window)
    session.xdotool("windowfocus", "--sync", window)
    time.sleep(4.0)  # the snapshot, its pages and their thumbnails
    shoot(session, "publish-window.png")
    return saved, CHAPTER[:-1] + b" Typed during the preview.\n"


run_scenarios([("typing goes on while the preview is built", CHAPTER, typing_goes_on_while_the_preview_is_built)],
              file_name="field-notes.md")

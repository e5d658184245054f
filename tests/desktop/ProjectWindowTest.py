"""A folder project's window around the page: the documents that link to the shown one are listed
under the outline and open with a click, an image of the folder shows in place of the page, and the
member shown when the writer quits is shown again at the next launch. Screenshots go to the session's
folder (kept with --keep)."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import find_window, launch, title, wait_for  # noqa: E402

FILES = {
    "01 Start.md": "# Start\n\nThe first chapter.\n\n## Harbour\n\nBoats.\n",
    "02 End.md": "# End\n\nBack to [[01 Start]].\n",
}
# The sidebar's first row and the height of a row; the first backlink under the outline.
FIRST_ROW = (90, 175)
ROW_HEIGHT = 24
FIRST_BACKLINK = (860, 762)
# The outline's Project scope, and its second row (the first chapter's second heading).
PROJECT_SCOPE = (935, 107)
SECOND_PROJECT_ROW = (900, 187)
PROJECT_ROWS = (900, 161)
PROJECT_ROW_HEIGHT = 26


def open_folder(session):
    folder = session.path("Book")
    os.makedirs(folder, exist_ok=True)
    for name, text in FILES.items():
        with open(os.path.join(folder, name), "w") as file:
            file.write(text)
    subprocess.run(["convert", "-size", "1200x800", "xc:teal", os.path.join(folder, "cover.png")], check=True)
    launch(session, folder)
    find_window(session, "Book")
    return folder


def click(session, x, y):
    session.xdotool("mousemove", "--window", session.window, "--sync", str(x), str(y), "click", "1")


def click_row(session, index):
    click(session, FIRST_ROW[0], FIRST_ROW[1] + index * ROW_HEIGHT)


def a_backlink_opens_the_linking_document(session):
    open_folder(session)
    click_row(session, 0)
    wait_for(lambda: title(session) == "01 Start.md")
    session.key("ctrl+super+o")
    time.sleep(1.5)
    session.screenshot(os.path.join(session.folder, "backlinks.png"))
    click(session, *FIRST_BACKLINK)
    wait_for(lambda: title(session) == "02 End.md")
    return title(session), "02 End.md"


def the_project_outline_opens_another_chapter_at_its_heading(session):
    folder = open_folder(session)
    click_row(session, 1)
    wait_for(lambda: title(session) == "02 End.md")
    session.key("ctrl+super+o")
    time.sleep(1.0)
    click(session, *PROJECT_SCOPE)
    time.sleep(1.0)
    session.screenshot(os.path.join(session.folder, "project-outline.png"))
    # Rows: Start (the chapter), Harbour, End (the chapter). Harbour opens 01 Start with its line selected.
    click(session, *SECOND_PROJECT_ROW)
    wait_for(lambda: title(session) == "01 Start.md")
    # The heading is revealed once the chapter's page is laid out (retried up to two seconds).
    time.sleep(1.5)
    session.key("Left")
    session.type("X")
    got = session.save(os.path.join(folder, "01 Start.md"))
    return got, b"# Start\n\nThe first chapter.\n\n## XHarbour\n\nBoats.\n"


def the_project_outline_follows_the_chapter_order_and_new_chapters(session):
    folder = session.path("Book")
    os.makedirs(os.path.join(folder, ".tambrel"))
    with open(os.path.join(folder, ".tambrel", "publish.json"), "w") as file:
        file.write('{"chapters": ["02 End.md", "01 Start.md"]}')
    open_folder(session)
    click_row(session, 1)
    wait_for(lambda: title(session) == "02 End.md")
    session.key("ctrl+super+o")
    time.sleep(1.0)
    click(session, *PROJECT_SCOPE)
    time.sleep(1.0)
    # Another program adds a chapter; it joins the outline after the ordered ones.
    with open(os.path.join(folder, "03 Later.md"), "w") as file:
        file.write("# Later\n\n## Epilogue\n\nThe end.\n")
    time.sleep(2.0)
    session.screenshot(os.path.join(session.folder, "chapter-order.png"))
    # Rows: End (chapter), Start (chapter), Harbour, Later (chapter), Epilogue.
    click(session, PROJECT_ROWS[0], PROJECT_ROWS[1] + 4 * PROJECT_ROW_HEIGHT)
    wait_for(lambda: title(session) == "03 Later.md")
    return title(session), "03 Later.md"


def an_image_shows_in_place_of_the_page(session):
    open_folder(session)
    click_row(session, 1)
    wait_for(lambda: title(session) == "02 End.md")
    # Rows: 01 Start.md, 02 End.md, cover.png.
    click_row(session, 2)
    wait_for(lambda: title(session) == "cover.png")
    time.sleep(0.5)
    session.screenshot(os.path.join(session.folder, "image.png"))
    shown_image = title(session)
    click_row(session, 1)
    wait_for(lambda: title(session) == "02 End.md")
    return (shown_image, title(session)), ("cover.png", "02 End.md")


def the_shown_member_comes_back_after_quitting(session):
    folder = open_folder(session)
    click_row(session, 1)
    wait_for(lambda: title(session) == "02 End.md")
    session.key("ctrl+q")
    try:
        session.process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        return "still running after Quit", "02 End.md"
    # Started again without files: the folder's window comes back showing the same member.
    launch(session)
    find_window(session, "02 End.md")
    session.screenshot(os.path.join(session.folder, "restored.png"))
    restored = title(session)
    session.key("ctrl+End")
    session.type(" More.")
    path = os.path.join(folder, "02 End.md")
    return (restored, session.save(path)), ("02 End.md", b"# End\n\nBack to [[01 Start]]. More.\n")


SCENARIOS = [
    ("a backlink under the outline opens the linking document", a_backlink_opens_the_linking_document),
    ("the project outline opens another chapter at its heading", the_project_outline_opens_another_chapter_at_its_heading),
    ("the project outline follows the chapter order and new chapters",
     the_project_outline_follows_the_chapter_order_and_new_chapters),
    ("an image of the folder shows in place of the page", an_image_shows_in_place_of_the_page),
    ("the shown member comes back after quitting", the_shown_member_comes_back_after_quitting),
]


if __name__ == "__main__":
    desktop.run_in_sessions([(name, lambda session, keep, run=run: run(session)) for name, run in SCENARIOS])

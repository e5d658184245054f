"""An assistant's direct edit reaching the real window while the writer types: a client connected through
"Tambrel2 --mcp" replaces a word of the first paragraph once the writer's typing at the end has begun,
and the typing goes on where the writer's caret stood. The saved file holds both, each where it was made.
"""

import json
import os
import subprocess
import threading
import time

from desktop import run_in_sessions, wait_for

BEFORE = b"# Notes\n\nFirst paragraph.\n\nSecond paragraph.\n"
TYPED = " Typed by the writer while the assistant edits."


class Client:
    """A client speaking the protocol's JSON lines through the application's stdio relay."""

    def __init__(self, session):
        self.process = subprocess.Popen([session.app, "--mcp"], env=session.environment, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "desktop-test", "version": "1.0"}})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, message):
        self.process.stdin.write(json.dumps(message).encode() + b"\n")
        self.process.stdin.flush()

    def request(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        while True:
            answer = json.loads(self.process.stdout.readline())
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(answer["error"])
                return answer["result"]

    def tool(self, name, **arguments):
        """The tool's structured result, or its refusal's text as a string."""
        result = self.request("tools/call", {"name": name, "arguments": arguments})
        if result.get("isError"):
            return result["content"][0]["text"]
        return result["structuredContent"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def allow_direct_edits(session):
    folder = os.path.join(session.environment["XDG_CONFIG_HOME"], "Tambrel")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Tambrel.conf"), "w") as settings:
        settings.write("[General]\nTMBMCPEnabled=true\nTMBMCPAllowDirectEdits=true\n")


def edit_arrives_while_the_writer_types(session, path):
    client = Client(session)
    assert wait_for(lambda: client.tool("listDocuments")["documents"], 30), "the document never appeared"
    document = client.tool("listDocuments")["documents"][0]["documentUUID"]
    read = lambda: client.tool("readDocument", documentUUID=document)["markdown"]

    session.key("ctrl+End")
    # Keys far enough apart that a read and an edit fit between two of them on a loaded machine.
    typing = threading.Thread(target=lambda: session.xdotool("type", "--delay", "120", "--", TYPED))
    typing.start()
    assert wait_for(lambda: "Typed" in read(), 30), "the writer's typing never reached the document"
    applied = False
    while not applied:
        text = read()
        start = text.index("First")
        answer = client.tool("applyEdit", documentUUID=document, expectedMarkdown=text, markdown="Opening",
                             rangeStart=start, rangeLength=len("First"))
        applied = isinstance(answer, dict) and answer["applied"]
    edited_mid_sentence = TYPED not in text
    typing.join()
    client.close()
    time.sleep(0.5)
    saved = session.save(path)
    expected = b"# Notes\n\nOpening paragraph.\n\nSecond paragraph." + TYPED.encode() + b"\n"
    # Were the edit to land after the typing, the row would prove nothing about typing around it.
    return (saved, edited_mid_sentence), (expected, True)


def opened_with_direct_edits(run):
    def scenario(session, keep):
        allow_direct_edits(session)
        return run(session, session.open("notes.md", BEFORE))
    return scenario


run_in_sessions([("an assistant's edit arrives while the writer types",
                  opened_with_direct_edits(edit_arrives_while_the_writer_types))])

// The end-to-end check of the MCP endpoint with the official SDK's stdio client: initialize, the tool
// list, listDocuments, readDocument, proposeEdit, applyEdit (also with a lone surrogate) and saveDocument
// at access level 2, and the refusals of applyEdit and saveDocument at level 1. The endpoint program
// serves one document and reports its state (text, undo steps, proposals) on request.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import { connect as connectTo, expectTambrelTools, refusal, structured } from "./mcp-client-common.mjs";

const program = process.argv[2];
const work = process.env.TMB_MCP_WORK;

// The application side: the endpoint around one document, with its state on request.
async function startEndpoint(file, level) {
  const child = spawn(program, [file, String(level)], { stdio: ["pipe", "pipe", "inherit"], env: process.env });
  const lines = createInterface({ input: child.stdout });
  const pending = [];
  lines.on("line", (line) => pending.shift()?.(line));
  const nextLine = () => new Promise((resolve) => pending.push(resolve));
  assert.equal(await nextLine(), "ready");
  return {
    state: async () => {
      child.stdin.write("state\n");
      return JSON.parse(await nextLine());
    },
    stop: () => new Promise((resolve) => { child.on("exit", resolve); child.stdin.end(); }),
  };
}

const connect = () => connectTo(program, { HOME: process.env.HOME, PATH: process.env.PATH });

const original = "# Notes\n\nFirst paragraph.\n\nSecond paragraph.\n";
const file = join(work, "Notes.md");
writeFileSync(file, original);

// Level 2: read, propose, apply and save.
{
  const endpoint = await startEndpoint(file, 2);
  const client = await connect();
  const tools = await expectTambrelTools(client);
  const apply = tools.find((tool) => tool.name === "applyEdit");
  assert.deepEqual(apply.inputSchema.properties.rangeStart, { type: "integer", minimum: 0 });

  const { documents } = structured(await client.callTool({ name: "listDocuments", arguments: {} }));
  assert.equal(documents.length, 1);
  assert.equal(documents[0].title, "Notes.md");
  assert.equal(documents[0].modified, false);
  const documentUUID = documents[0].documentUUID;

  const read = structured(await client.callTool({ name: "readDocument", arguments: { documentUUID } }));
  assert.equal(read.markdown, original);
  assert.match(read.hash, /^[0-9a-f]{64}$/);

  const at = original.indexOf("First");
  const proposed = structured(await client.callTool({
    name: "proposeEdit",
    arguments: { documentUUID, expectedMarkdown: original, markdown: "Opening", rangeStart: at, rangeLength: 5 },
  }));
  assert.equal(proposed.requiresReview, true);
  assert.equal(proposed.applied, false);
  let state = await endpoint.state();
  assert.equal(state.text, original);
  assert.deepEqual(state.proposals.map((proposal) => proposal.uuid), [proposed.proposalUUID]);

  const second = original.indexOf("Second");
  const applied = structured(await client.callTool({
    name: "applyEdit",
    arguments: { documentUUID, expectedMarkdown: original, markdown: "Last", rangeStart: second, rangeLength: 6 },
  }));
  assert.equal(applied.applied, true);
  assert.equal(applied.saved, false);
  const edited = original.slice(0, second) + "Last" + original.slice(second + 6);
  state = await endpoint.state();
  assert.equal(state.text, edited);
  assert.deepEqual(state.undo, ["MCP Edit"]);
  assert.equal(readFileSync(file, "utf8"), original);

  // A lone surrogate is not Unicode: the tool refuses it at once (the SDK gives up after a second) and
  // nothing changes.
  assert.equal(refusal(await client.callTool({
    name: "applyEdit",
    arguments: { documentUUID, expectedMarkdown: edited, markdown: "x\ud800", rangeStart: 0, rangeLength: 0 },
  }, undefined, { timeout: 1000 })),
  "The document changed or the replacement text is invalid. Read it again before preparing this edit.");
  state = await endpoint.state();
  assert.equal(state.text, edited);
  assert.deepEqual(state.undo, ["MCP Edit"]);

  const saved = structured(await client.callTool({
    name: "saveDocument", arguments: { documentUUID, expectedMarkdown: edited },
  }));
  assert.equal(saved.saved, true);
  assert.equal(readFileSync(file, "utf8"), edited);

  const journal = readFileSync(join(process.env.XDG_DATA_HOME, "Tambrel", "mcp-operations.jsonl"), "utf8");
  const records = journal.trim().split("\n").map((line) => JSON.parse(line));
  assert.deepEqual(records.map((record) => `${record.kind}:${record.stage}`),
    ["mcp-read:read", "mcp-propose:proposed", "mcp-edit:prepared", "mcp-edit:applied", "mcp-save:prepared", "mcp-save:saved"]);
  for (const record of records) {
    assert.equal(record.client, "tambrel-e2e");
    assert.ok(!Object.keys(record).some((key) => key.endsWith("Data")));
  }
  assert.ok(!journal.includes("paragraph") && !journal.includes("Last"), "the journal holds hashes only");

  await client.close();
  await endpoint.stop();
}

// Level 1: reading and proposing only.
{
  const endpoint = await startEndpoint(file, 1);
  const client = await connect();
  const { documents } = structured(await client.callTool({ name: "listDocuments", arguments: {} }));
  const documentUUID = documents[0].documentUUID;
  const text = readFileSync(file, "utf8");
  assert.equal(refusal(await client.callTool({
    name: "applyEdit",
    arguments: { documentUUID, expectedMarkdown: text, markdown: "x", rangeStart: 0, rangeLength: 1 },
  })), "Direct MCP editing is disabled. Use proposeEdit for native review.");
  assert.equal(refusal(await client.callTool({
    name: "saveDocument", arguments: { documentUUID, expectedMarkdown: text },
  })), "Saving requires direct editing, which is disabled. The assistant may only read and propose edits for native review.");
  assert.equal((await endpoint.state()).text, text);
  await client.close();
  await endpoint.stop();
}
console.log("The MCP SDK client passed every step.");

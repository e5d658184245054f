// The end-to-end check of the application itself with the official SDK's stdio client: Tambrel2 runs
// offscreen with a document open and assistant access stored at level 2 (then 1), and the client
// reaches it through "Tambrel2 --mcp": initialize, the tool list, listDocuments, readDocument,
// proposeEdit, applyEdit and saveDocument, the journal, and the refusals at level 1.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import assert from "node:assert/strict";
import { connect as connectTo, expectTambrelTools, refusal, structured } from "./mcp-client-common.mjs";

const program = process.argv[2];
const work = process.env.TMB_MCP_WORK;

const env = {
  HOME: process.env.HOME,
  PATH: process.env.PATH,
  XDG_DATA_HOME: process.env.XDG_DATA_HOME,
  XDG_CONFIG_HOME: join(work, "config"),
  XDG_RUNTIME_DIR: join(work, "runtime"),
  QT_QPA_PLATFORM: "offscreen",
};
mkdirSync(join(env.XDG_CONFIG_HOME, "Tambrel"), { recursive: true, mode: 0o700 });
mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
const socket = join(env.HOME, ".tmb-mcp", "mcp.sock");

// The application with the access level stored in its settings, until its socket answers.
async function startApplication(file, level) {
  writeFileSync(join(env.XDG_CONFIG_HOME, "Tambrel", "Tambrel.conf"),
    `[General]\nTMBMCPEnabled=${level >= 1}\nTMBMCPAllowDirectEdits=${level >= 2}\n`);
  // The previous run was ended by a signal and left its socket file; wait for this run's own.
  rmSync(socket, { force: true });
  const child = spawn(program, [file], { stdio: ["ignore", "inherit", "inherit"], env });
  let exited = false;
  child.on("exit", () => { exited = true; });
  for (let waited = 0; !existsSync(socket); waited += 50) {
    assert.ok(!exited, "the application quit before it listened");
    assert.ok(waited < 60000, "the application never listened");
    await sleep(50);
  }
  return {
    stop: () => new Promise((resolve) => {
      if (exited) return resolve();
      child.on("exit", resolve);
      child.kill("SIGTERM");
    }),
  };
}

const connect = () => connectTo(program, env);


// The document once the application has opened it.
async function openDocument(client) {
  for (let attempt = 0; attempt < 200; ++attempt) {
    const { documents } = structured(await client.callTool({ name: "listDocuments", arguments: {} }));
    if (documents.length > 0) return documents;
    await sleep(50);
  }
  assert.fail("the document never appeared");
}

const original = "# Notes\n\nFirst paragraph.\n\nSecond paragraph.\n";
const file = join(work, "Notes.md");
writeFileSync(file, original);

// Level 2: read, propose, apply and save.
{
  const application = await startApplication(file, 2);
  const client = await connect();
  await expectTambrelTools(client);

  const documents = await openDocument(client);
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
  assert.equal(structured(await client.callTool({ name: "readDocument", arguments: { documentUUID } })).markdown,
    original, "a proposal waits for review");

  const second = original.indexOf("Second");
  const applied = structured(await client.callTool({
    name: "applyEdit",
    arguments: { documentUUID, expectedMarkdown: original, markdown: "Last", rangeStart: second, rangeLength: 6 },
  }));
  assert.equal(applied.applied, true);
  assert.equal(applied.saved, false);
  const edited = original.slice(0, second) + "Last" + original.slice(second + 6);
  assert.equal(structured(await client.callTool({ name: "readDocument", arguments: { documentUUID } })).markdown,
    edited);
  assert.equal((await openDocument(client))[0].modified, true);
  assert.equal(readFileSync(file, "utf8"), original);

  const saved = structured(await client.callTool({
    name: "saveDocument", arguments: { documentUUID, expectedMarkdown: edited },
  }));
  assert.equal(saved.saved, true);
  assert.equal(readFileSync(file, "utf8"), edited);
  assert.equal((await openDocument(client))[0].modified, false);

  const journal = readFileSync(join(env.XDG_DATA_HOME, "Tambrel", "mcp-operations.jsonl"), "utf8");
  const records = journal.trim().split("\n").map((line) => JSON.parse(line)).filter((record) => record.client === "tambrel-e2e");
  assert.deepEqual(records.map((record) => `${record.kind}:${record.stage}`),
    ["mcp-read:read", "mcp-propose:proposed", "mcp-read:read", "mcp-edit:prepared", "mcp-edit:applied",
      "mcp-read:read", "mcp-save:prepared", "mcp-save:saved"]);
  for (const record of records) {
    assert.equal(record.documentUUID, documentUUID);
    assert.ok(!Object.keys(record).some((key) => key.endsWith("Data")));
  }
  assert.ok(!journal.includes("paragraph") && !journal.includes("Last"), "the journal holds hashes only");

  await client.close();
  await application.stop();
}

// Level 1: reading and proposing only.
{
  const application = await startApplication(file, 1);
  const client = await connect();
  const documents = await openDocument(client);
  const documentUUID = documents[0].documentUUID;
  const text = readFileSync(file, "utf8");
  assert.equal(refusal(await client.callTool({
    name: "applyEdit",
    arguments: { documentUUID, expectedMarkdown: text, markdown: "x", rangeStart: 0, rangeLength: 1 },
  })), "Direct MCP editing is disabled. Use proposeEdit for native review.");
  assert.equal(refusal(await client.callTool({
    name: "saveDocument", arguments: { documentUUID, expectedMarkdown: text },
  })), "Saving requires direct editing, which is disabled. The assistant may only read and propose edits for native review.");
  assert.equal(structured(await client.callTool({ name: "readDocument", arguments: { documentUUID } })).markdown, text);
  assert.equal(readFileSync(file, "utf8"), text);
  await client.close();
  await application.stop();
}
console.log("The MCP SDK client passed every step against the application.");

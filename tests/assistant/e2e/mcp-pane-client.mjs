// The client side of the Assistant pane's end-to-end test: the official SDK's stdio client reaches the
// test's own MCP server through "<relay> --mcp", reads the one open document, proposes an edit of two
// separate lines, says so on standard output, and stays connected until its standard input closes.
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import assert from "node:assert/strict";
import { connect, structured } from "./mcp-client-common.mjs";

const relay = process.argv[2];
const client = await connect(relay, { HOME: process.env.HOME, PATH: process.env.PATH },
  { name: "tambrel-pane", version: "2.1" });

let documents = [];
for (let attempt = 0; attempt < 200 && documents.length === 0; ++attempt) {
  ({ documents } = structured(await client.callTool({ name: "listDocuments", arguments: {} })));
  if (documents.length === 0) await sleep(50);
}
assert.equal(documents.length, 1);
const { documentUUID } = documents[0];
const { markdown } = structured(await client.callTool({ name: "readDocument", arguments: { documentUUID } }));

// "First paragraph." and "Second paragraph." both change: two parts.
const start = markdown.indexOf("First");
const end = markdown.indexOf("Second paragraph.") + "Second paragraph.".length;
const proposed = structured(await client.callTool({
  name: "proposeEdit",
  arguments: {
    documentUUID, expectedMarkdown: markdown, rangeStart: start, rangeLength: end - start,
    markdown: "Opening paragraph.\n\nSecond paragraph, revised.",
  },
}));
assert.equal(proposed.requiresReview, true);
console.log(JSON.stringify({ proposalUUID: proposed.proposalUUID }));

for await (const line of createInterface({ input: process.stdin })) void line;
await client.close();

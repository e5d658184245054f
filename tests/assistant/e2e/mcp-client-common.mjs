// What both end-to-end clients share: the official SDK loaded from the build folder, a client connected
// through "<program> --mcp", the unwrapping of tool results, and the tool list every level announces.
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import assert from "node:assert/strict";

const sdkModule = (path) =>
  import(pathToFileURL(join(process.env.TMB_MCP_SDK, "node_modules/@modelcontextprotocol/sdk/dist/esm", path)).href);
const { Client } = await sdkModule("client/index.js");
const { StdioClientTransport } = await sdkModule("client/stdio.js");

export async function connect(program, env, info = { name: "tambrel-e2e", version: "1.0" }) {
  const client = new Client(info);
  const transport = new StdioClientTransport({ command: program, args: ["--mcp"], env, stderr: "inherit" });
  await client.connect(transport);
  return client;
}

export const structured = (result) => {
  assert.equal(result.isError, false, JSON.stringify(result));
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
};

export const refusal = (result) => {
  assert.equal(result.isError, true, JSON.stringify(result));
  return result.content[0].text;
};

// The server's name, instructions and five tools; returns the tool list for further checks.
export async function expectTambrelTools(client) {
  assert.equal(client.getServerVersion().name, "Tambrel");
  assert.match(client.getInstructions(), /^Only open Tambrel documents are accessible\./);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name),
    ["listDocuments", "readDocument", "proposeEdit", "applyEdit", "saveDocument"]);
  const apply = tools.find((tool) => tool.name === "applyEdit");
  assert.deepEqual(apply.inputSchema.required, ["documentUUID", "expectedMarkdown", "markdown", "rangeStart", "rangeLength"]);
  assert.equal(apply.annotations.destructiveHint, true);
  return tools;
}

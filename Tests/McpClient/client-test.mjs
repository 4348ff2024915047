// Connects the standard MCP client to `korv mcp` over stdio, initializes, lists the tools and calls each.
// Usage: node client-test.mjs /path/to/korv
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const korv = process.argv[2];
if (!korv) {
  console.error("usage: node client-test.mjs KORV");
  process.exit(2);
}

const fail = (msg) => {
  console.error("FAIL: " + msg);
  process.exit(1);
};

const transport = new StdioClientTransport({ command: korv, args: ["mcp"], env: process.env, stderr: "inherit" });
const client = new Client({ name: "korvista-test", version: "1.0.0" });
const timer = setTimeout(() => fail("timed out"), 540000);
// The long tools measure or search for up to a minute; their replies may take longer than the SDK's default.
const callOptions = { timeout: 180000 };

// Every tool of the server, in its order.
const allNames = [
  "get_overview", "top_apps", "app_processes", "diagnose", "dev_servers", "history", "startup_items",
  "storage_map", "what_grew", "system_data", "cleanup_candidates", "find_duplicates", "crashes",
  "spotlight_status", "fan_spinups", "leftover_items", "security_status", "backup_status", "privacy_indicators",
];

await client.connect(transport);
const info = client.getServerVersion();
if (!info || info.name !== "korvista") fail("server info " + JSON.stringify(info));

const { tools } = await client.listTools();
if (!Array.isArray(tools) || tools.length === 0) fail("no tools listed");
const names = tools.map((t) => t.name);
if (names.join() !== allNames.join()) fail("not the nineteen tools in order: " + names.join(", "));
const sample = {
  top_apps: { metric: "memory", limit: 3 },
  app_processes: { app: "a" },
  history: { range: "12h" },
  storage_map: { root: "home", limit: 5 },
  what_grew: { since: "2025-01-01T00:00:00Z" },
  system_data: { items_per_group: 2 },
  cleanup_candidates: { limit: 5, min_mb: 1 },
  find_duplicates: { min_mb: 50, limit: 3 },
  crashes: { limit: 5 },
  fan_spinups: { range: "7d", limit: 3 },
};
for (const tool of tools) {
  const result = await client.callTool({ name: tool.name, arguments: sample[tool.name] ?? {} }, undefined, callOptions);
  if (result.isError) fail(tool.name + " answered an error");
  const text = result.content?.[0]?.text;
  if (typeof text !== "string") fail(tool.name + " gave no text");
  JSON.parse(text);
  console.log("ok " + tool.name);
}
const unknown = await client.callTool({ name: "no_such_tool", arguments: {} });
if (!unknown.isError) fail("unknown tool was not an error");
await client.ping();
await client.close();
clearTimeout(timer);
console.log("all " + tools.length + " tools answered");

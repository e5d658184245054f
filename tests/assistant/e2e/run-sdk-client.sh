#!/usr/bin/env bash
# Drives the MCP endpoint with the official MCP TypeScript SDK's stdio client.
# usage: run-sdk-client.sh <program> <folder for the SDK> [client script]
# The default client drives tools/MCPTestEndpoint (a document served when given "<file> <level>");
# mcp-app-client.mjs drives the application itself. Both programs relay when given "--mcp".
# The SDK is installed with npm into the given folder once and kept there.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$1"
mkdir -p "$2"
sdk="$(cd "$2" && pwd)"
# 1.17 speaks protocol "2025-06-18", the version the endpoint answers with.
sdk_version="1.17.5"
if [ ! -f "$sdk/node_modules/@modelcontextprotocol/sdk/package.json" ] ||
  ! grep -q "\"version\": \"$sdk_version\"" "$sdk/node_modules/@modelcontextprotocol/sdk/package.json"; then
  npm install --no-audit --no-fund --silent --prefix "$sdk" "@modelcontextprotocol/sdk@$sdk_version" >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data"
chmod 700 "$work/home" "$work/data"
HOME="$work/home" XDG_DATA_HOME="$work/data" TMB_MCP_SDK="$sdk" TMB_MCP_WORK="$work" \
  node "$here/${3:-mcp-sdk-client.mjs}" "$program"

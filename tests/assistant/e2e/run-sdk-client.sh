#!/usr/bin/env bash
# Drives the MCP endpoint with the official MCP TypeScript SDK's stdio client.
# usage: run-sdk-client.sh <program> <folder for the SDK> [client script]
# The default client drives tools/MCPTestEndpoint (a document served when given "<file> <level>");
# mcp-app-client.mjs drives the application itself. Both programs relay when given "--mcp".
# The SDK is installed with npm into the given folder once and kept there (install-sdk.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$1"
"$here/install-sdk.sh" "$2"
sdk="$(cd "$2" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data"
chmod 700 "$work/home" "$work/data"
HOME="$work/home" XDG_DATA_HOME="$work/data" TMB_MCP_SDK="$sdk" TMB_MCP_WORK="$work" \
  node "$here/${3:-mcp-sdk-client.mjs}" "$program"

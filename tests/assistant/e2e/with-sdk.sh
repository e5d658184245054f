#!/usr/bin/env bash
# Runs a test program that starts the official MCP TypeScript SDK's client itself (the Assistant
# pane's end-to-end test): installs the SDK first and tells the program where it is.
# usage: with-sdk.sh <folder for the SDK> <program> [arguments...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/install-sdk.sh" "$1"
export TMB_MCP_SDK="$(cd "$1" && pwd)"
export TMB_MCP_PANE_CLIENT="$here/mcp-pane-client.mjs"
shift
exec "$@"

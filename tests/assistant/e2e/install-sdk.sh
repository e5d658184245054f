#!/usr/bin/env bash
# Installs the official MCP TypeScript SDK with npm into the given folder once and keeps it there.
# usage: install-sdk.sh <folder for the SDK>
set -euo pipefail
mkdir -p "$1"
sdk="$(cd "$1" && pwd)"
# 1.17 speaks protocol "2025-06-18", the version the endpoint answers with.
sdk_version="1.17.5"
if [ ! -f "$sdk/node_modules/@modelcontextprotocol/sdk/package.json" ] ||
  ! grep -q "\"version\": \"$sdk_version\"" "$sdk/node_modules/@modelcontextprotocol/sdk/package.json"; then
  npm install --no-audit --no-fund --silent --prefix "$sdk" "@modelcontextprotocol/sdk@$sdk_version" >/dev/null
fi

#!/usr/bin/env bash
# Regenerates libs/transport/data/builtin_roots.pem, the built-in list of publicly trusted root
# certificate authorities, from the publicly trusted set of Debian's ca-certificates package (installed by
# scripts/install-deps.sh). The package version goes into the file's header.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source_dir=/usr/share/ca-certificates/mozilla
out="$root/libs/transport/data/builtin_roots.pem"
version="$(dpkg-query -W -f='${Version}' ca-certificates)"

shopt -s nullglob
files=("$source_dir"/*.crt)
if [ "${#files[@]}" -eq 0 ]; then
  echo "builtin-roots: no certificates in $source_dir (is ca-certificates installed?)" >&2
  exit 1
fi

tmp="$(mktemp "$out.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
{
  echo "# Built-in trusted root certificate authorities: the publicly trusted set of Debian's"
  echo "# ca-certificates $version (${#files[@]} anchors). Regenerate with scripts/builtin-roots.sh."
  for f in "${files[@]}"; do
    echo "# $(basename "$f" .crt)"
    tr -d '\r' < "$f"
  done
} > "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "builtin-roots: wrote ${#files[@]} anchors to $out"

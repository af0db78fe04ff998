#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY MAP
# The library's defined dynamic symbols must be exactly the names of its map: no
# stray export, and no entry point of the map missing.
set -euo pipefail
lib=$1 map=$2
want=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | sort)
have=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBR]$/ {print $3}' | sed 's/@.*//' | sort -u)
extra=$(comm -13 <(echo "$want") <(echo "$have"))
missing=$(comm -23 <(echo "$want") <(echo "$have"))
if [ -n "$extra" ]; then
  echo "exported but not in $map:"; echo "$extra"; exit 1
fi
if [ -n "$missing" ]; then
  echo "named in $map but not exported:"; echo "$missing"; exit 1
fi
echo "$(echo "$have" | wc -l) names exported, as the map lists"

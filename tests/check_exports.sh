#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY MAP
# Every dynamic symbol the library defines must be named in the map (no stray
# exports); names of the map the library does not define yet are listed.
set -euo pipefail
lib=$1 map=$2
want=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | sort)
have=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBR]$/ {print $3}' | sed 's/@.*//' | sort -u)
extra=$(comm -13 <(echo "$want") <(echo "$have"))
missing=$(comm -23 <(echo "$want") <(echo "$have"))
if [ -n "$extra" ]; then
  echo "exported but not in $map:"; echo "$extra"; exit 1
fi
echo "$(echo "$have" | grep -c . || true) of $(echo "$want" | wc -l) names exported"
[ -z "$missing" ] || echo "not yet defined: $(echo $missing)"

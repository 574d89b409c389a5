#!/usr/bin/env bash
# Writes tools/gadry/start-order.txt: the functions of the runner that a
# start-up run (a script that prints one number) executes, by their symbol
# names in byte order, and after them those that a 2000-line compile adds
# (sorted the same way, so that a new list differs from the old one only
# where the functions run differ). The build places these functions together
# at the front of the runner's code (see CMakeLists.txt beside this file),
# so that a short run maps a few pages of code instead of pages all over
# the image.
#
#   tools/gadry/update-start-order.sh [BUILD_DIR]
#
# BUILD_DIR (default build) holds a Release build whose runner is linked
# with the engine's objects (the default). Needs valgrind. Rerun it when the
# start-up path changes much; a name that no longer exists is left out by
# the linker, and a function missing from the list only sits elsewhere.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runner=$build/bin/gadry
[ -x "$runner" ] || { echo "no runner at $runner" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s/@N@/0/g" bench/workloads/startup.gdr >"$work/startup.gdr"
scripts=("$work/startup.gdr")
# A 2000-line script's compile as well, when Lua is there to write it: the
# functions it adds come after those of the start-up run.
if command -v lua5.4 >/dev/null; then
  lua5.4 bench/gen_compile.lua 2000 "$work" >/dev/null
  scripts+=("$work/compile2000.gdr")
fi
nm "$runner" | awk 'NF == 3 && $2 ~ /^[tTwW]$/ { print $3 }' >"$work/defined"
: >tools/gadry/start-order.txt
for script in "${scripts[@]}"; do
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg.out" \
    "$runner" run "$script" >/dev/null 2>"$work/valgrind.log"
  # Callgrind names a function in full once, "fn=(id) name", and by its id
  # after that. Kept: the functions that the runner's code defines (their
  # sections are named after them), each once.
  awk '
    FILENAME == ARGV[1] { defined[$0] = 1; next }
    FILENAME == ARGV[2] { seen[$0] = 1; next }
    /^c?fn=\(/ {
      id = $0; sub(/^c?fn=\(/, "", id); sub(/\).*/, "", id)
      name = $0; sub(/^c?fn=\([0-9]+\) ?/, "", name)
      if (name != "") functions[id] = name
      name = functions[id]
      if ($0 ~ /^fn=/ && (name in defined) && !(name in seen)) { seen[name] = 1; print name }
    }
  ' "$work/defined" tools/gadry/start-order.txt "$work/cg.out" | LC_ALL=C sort >>tools/gadry/start-order.txt
done
echo "$(wc -l <tools/gadry/start-order.txt) functions in tools/gadry/start-order.txt"

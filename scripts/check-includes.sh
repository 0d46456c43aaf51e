#!/usr/bin/env bash
# Checks the include stack of src/: the bottom layer (src/base/: the settings
# record, the number readers of settings text, the folder lock) includes no
# other project folder; tokenizer/ includes only itself and base/; training/
# only tokenizer/, itself and base/; input/ only itself; so nothing below the
# jobs includes train/ or tokenize/, and neither job includes the other.
# Tests, fuzz targets, benchmarks and the programs include the product only
# through headers of src/ (helpers as "support/..."). Prints each offending
# line and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

subsystems='base|tokenizer|training|input|train|tokenize|python'

failed=0
include_re='^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"]'
subsystem_re="^($subsystems)/"

# check FILE DESCRIPTION ALLOWED: ALLOWED is a list of folder prefixes
# ("tokenizer/") and exact headers ("base/config.h") FILE may include.
check() {
  local file=$1 what=$2 allowed=$3 line header ok entry
  while IFS= read -r line; do
    [[ $line =~ $include_re ]] || continue
    header=${BASH_REMATCH[2]}
    ok=0
    if [[ $header == *..* ]]; then
      ok=0  # a relative path could reach anywhere
    elif [[ $header != */* || ! $header =~ $subsystem_re ]]; then
      ok=1  # a header of the same folder, or of the system or a library
    else
      for entry in $allowed; do
        case $entry in
          */) [[ $header == "$entry"* ]] && ok=1 ;;
          *) [[ $header == "$entry" ]] && ok=1 ;;
        esac
      done
    fi
    if [ "$ok" = 0 ]; then
      echo "$file:${line%%:*}: $what must not include \"$header\""
      failed=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
}

# Test code names the product only by headers that are in src/; shared test
# helpers are included as "support/...".
check_test_code() {
  local file=$1 line header
  while IFS= read -r line; do
    [[ $line =~ $include_re ]] || continue
    header=${BASH_REMATCH[2]}
    if [[ $header =~ $subsystem_re && ! -f src/$header ]]; then
      echo "$file:${line%%:*}: \"$header\" is no product header (a test helper belongs in tests/support)"
      failed=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
}

# check_folder FOLDER ALLOWED: every header and source of src/FOLDER.
check_folder() {
  local folder=$1 allowed=$2 f
  for f in src/"$folder"/*.h src/"$folder"/*.cc; do
    [ -f "$f" ] || continue
    check "$f" "$folder/" "$allowed"
  done
}
check_folder base "base/"
check_folder tokenizer "tokenizer/ base/"
check_folder training "tokenizer/ training/ base/"
check_folder input "input/"
check_folder train "base/ tokenizer/ training/ input/ train/"
check_folder tokenize "base/ tokenizer/ input/ tokenize/"
while IFS= read -r f; do
  check_test_code "$f"
done < <(find tests fuzz bench programs -name '*.h' -o -name '*.cc' | sort)

if [ "$failed" = 1 ]; then
  echo "check-includes: the include stack is broken (see the README's Layout section)" >&2
  exit 1
fi
echo "check-includes: ok"

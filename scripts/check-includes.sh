#!/usr/bin/env bash
# Checks the include stack of src/: the settings library (the sources listed
# as config_sources in src/train/CMakeLists.txt, and their headers) includes
# no other project header; tokenizer/ includes only itself and the settings
# headers; training/ only tokenizer/, itself and the settings headers; input/
# only itself. Tests, fuzz targets, benchmarks and the programs include the
# product only through headers of src/ (helpers as "support/..."). Prints
# each offending line and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

subsystems='tokenizer|training|input|train|tokenize|python'

# The settings library's files: the list config_sources of src/train/CMakeLists.txt.
settings_sources=$(sed -n '/set(config_sources/,/)/p' src/train/CMakeLists.txt |
  grep -o '[A-Za-z0-9_]*\.cc' | sed 's|^|src/train/|')
if [ -z "$settings_sources" ]; then
  echo "check-includes: no config_sources list found in src/train/CMakeLists.txt" >&2
  exit 1
fi
settings_files=$settings_sources
settings_headers=""
for f in $settings_sources; do
  h=${f%.cc}.h
  if [ -f "$h" ]; then
    settings_files="$settings_files $h"
    settings_headers="$settings_headers ${h#src/}"
  fi
done

failed=0
include_re='^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"]'
subsystem_re="^($subsystems)/"

# check FILE DESCRIPTION ALLOWED: ALLOWED is a list of folder prefixes
# ("tokenizer/") and exact headers ("train/config.h") FILE may include.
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

for f in $settings_files; do
  [ -f "$f" ] || continue
  check "$f" "the settings library" "$settings_headers"
done
for f in src/tokenizer/*.h src/tokenizer/*.cc; do
  check "$f" "tokenizer/" "tokenizer/ $settings_headers"
done
for f in src/training/*.h src/training/*.cc; do
  check "$f" "training/" "tokenizer/ training/ $settings_headers"
done
for f in src/input/*.h src/input/*.cc; do
  check "$f" "input/" "input/"
done
while IFS= read -r f; do
  check_test_code "$f"
done < <(find tests fuzz bench programs -name '*.h' -o -name '*.cc' | sort)

if [ "$failed" = 1 ]; then
  echo "check-includes: the include stack is broken (see the README's Layout section)" >&2
  exit 1
fi
echo "check-includes: ok"

#!/usr/bin/env bash
# Installs everything (Debian packages, Python packages, the vornix_cpp
# module with its programs), makes a small corpus from Python's own
# documentation, trains a tokenizer on it, tokenizes it into shards and
# checks the shards against two tokenizer libraries (examples/demo.py).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
python3 -m pip install -q --root-user-action=ignore --no-build-isolation . 2> >(grep -v "is ignored: it is neither" >&2)

rm -rf build/demo && mkdir -p build/demo
python3 examples/make_sample_corpus.py build/demo/corpus > build/demo/corpus.list
mapfile -t corpus < build/demo/corpus.list
python3 examples/demo.py build/demo/out "${corpus[@]}"

#!/usr/bin/env bash
# Installs everything, builds the module and the example trainer, makes a
# small corpus from Python's own documentation, trains two tokenizers on it
# and uses them from Python.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
python3 -m pip install -q --root-user-action=ignore --no-build-isolation . 2> >(grep -v "is ignored: it is neither" >&2)

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target train_small

python3 examples/make_sample_corpus.py build/demo/corpus
python3 examples/demo.py build/examples/train_small build/demo/corpus build/demo/out

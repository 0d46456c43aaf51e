#!/usr/bin/env bash
# Runs every test: the include check, the C++ suites in a normal build, under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer,
# short fuzz runs, then the Python tests against the installed module and
# its programs (VornixTrain, VornixTokenize).
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== include check"
scripts/check-includes.sh

scripts/install-deps.sh

# Real text for the tests that need it, made once for all three builds and
# the Python tests (code.jsonl for the latter); VORNIX_CORPUS names one's own.
if [ -z "${VORNIX_CORPUS:-}" ]; then
  echo "== real-text corpus (build/corpora)"
  scripts/make-corpus build/corpora --code
fi

jobs=$(nproc)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

echo "== C++ tests (RelWithDebInfo)"
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== C++ tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DVORNIX_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# A separate build: ThreadSanitizer cannot share a process with ASan.
echo "== C++ tests (ThreadSanitizer)"
cmake -S . -B build-tsan "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNIX_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs"

if ls fuzz/*_fuzz.cc >/dev/null 2>&1; then
  echo "== fuzz targets (short runs)"
  scripts/fuzz.sh 10
fi

if ls tests/python/test_*.py >/dev/null 2>&1; then
  echo "== Python tests"
  python3 -m pip install -q --root-user-action=ignore --no-build-isolation .
  python3 -m pytest -q tests/python
fi

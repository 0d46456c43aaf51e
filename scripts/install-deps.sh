#!/usr/bin/env bash
# Installs what building and testing need on a fresh machine: Debian packages
# (only those missing) and the Python packages of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ make pkg-config zlib1g-dev liblzma-dev libssl-dev libcpp-httplib-dev
          libgtest-dev clang libclang-rt-14-dev gzip xz-utils openssl ca-certificates)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing Debian packages: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The machine's pip configuration names index folders that may be absent; hide that noise.
python3 -m pip install -q --root-user-action=ignore -r requirements-test.txt 2> >(grep -v "is ignored: it is neither" >&2)

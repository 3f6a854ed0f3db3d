#!/usr/bin/env bash
# Installs every Debian package that building, testing, fuzzing and benchmarking need.
# Idempotent: packages already present are left as they are. Runs as root (CI) or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  g++-12 clang-14 libclang-rt-14-dev clang-format-14
  libsodium-dev libboost1.81-dev libtomlplusplus-dev libfmt-dev libssl-dev libicu-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev
  # the reference of the rendezvous codec, for the tests and benchmarks only
  libprotobuf-dev protobuf-compiler
  python3 python3-cryptography iproute2 util-linux
  # the TLS tests' peers and roots: stunnel4 in front of the proxies, the test PKI made with
  # python3-cryptography, and the built-in root list regenerated from ca-certificates
  tinyproxy microsocks stunnel4 openssl ca-certificates
  # the real STUN server of the public IPv6 discovery tests, started by the tests themselves
  coturn
)

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

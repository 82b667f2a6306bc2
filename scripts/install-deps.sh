#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (apt-get), only when
# something is missing. Further packages may be named as arguments.
set -euo pipefail

packages=(build-essential cmake libgtest-dev libgmock-dev python3 python3-serial socat
          qt6-base-dev fonts-liberation2 fonts-dejavu-core "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

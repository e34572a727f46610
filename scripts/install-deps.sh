#!/usr/bin/env bash
# Installs the Debian packages Brisma needs, only those that are missing.
# Quiet when everything is present; safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev libsystemd-dev
  libfuse3-dev fuse3 libacl1-dev attr acl rsync
  qt6-base-dev libqt6dbus6 dbus-daemon qt6-translations-l10n libxcb1-dev
  adwaita-icon-theme fonts-noto-cjk libqt6svg6
  clang libclang-rt-14-dev
  openssl
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "== Installing ${#missing[@]} missing Debian packages (a few minutes): ${missing[*]}"
echo "   reading the package lists (apt-get update)"
$sudo apt-get update -qq
echo "   downloading and installing"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "   installed"

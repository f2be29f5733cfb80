#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing for building (and, with "test", for testing).
set -euo pipefail

build_packages=(
    cmake ninja-build g++ pkg-config ca-certificates git
    qt6-base-dev qt6-svg-dev libgl-dev
    libcurl4-openssl-dev libssl-dev libxml2-dev libsecret-1-dev
    fonts-noto-color-emoji xdg-utils
)
test_packages=(
    libgtest-dev libgmock-dev libcpp-httplib-dev openssl
    xvfb xauth fonts-dejavu dbus dbus-x11 gnome-keyring libsecret-tools
    awscli iproute2 util-linux shellcheck
    xdotool imagemagick at-spi2-core python3-pyatspi python3-xlib
)

wanted=("${build_packages[@]}")
if [[ "${1:-}" == "test" ]]; then
    wanted+=("${test_packages[@]}")
fi

missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs what the build, the program and the tests need (Debian 12), then
# configures and builds. Usage: scripts/setup.sh [build-dir] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-serialport-dev libgl-dev libsqlite3-dev libssl-dev qtkeychain-qt6-dev gnome-keyring
  libcanberra-dev libcanberra-pulse sound-theme-freedesktop libxcb1-dev libuchardet-dev
  fonts-ipafont-gothic
  pulseaudio pulseaudio-utils sox dbus dbus-x11 dunst at-spi2-core python3-pyatspi
  nginx python3-aiosmtpd socat xvfb xauth xdotool imagemagick x11-utils
  nagios4-core monitoring-plugins-basic iproute2 icinga2
  openssl
  postfix sasl2-bin libsasl2-modules libsecret-tools
  qt6-translations-l10n locales
  desktop-file-utils appstream lintian dpkg-dev file
  clang-format clang libfuzzer-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  # Postfix is only a peer the tests start from folders of their own: no
  # questions, and no system mailer of its own configuration.
  echo 'postfix postfix/main_mailer_type select No configuration' | $sudo debconf-set-selections
  # Nor do the installs start the system's postfix or icinga2 service (on a
  # machine without systemd, invoke-rc.d would); a policy already there,
  # such as a container's, stays as it is.
  policy=/usr/sbin/policy-rc.d
  own_policy=
  if [ ! -e "$policy" ]; then
    own_policy=$policy
    trap '$sudo rm -f "$own_policy"' EXIT
    printf '#!/bin/sh\ncase "$1" in postfix|icinga2) exit 101 ;; esac\nexit 0\n' |
      $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [ -n "$own_policy" ]; then
    $sudo rm -f "$own_policy"
    trap - EXIT
  fi
fi

# The Japanese locale, as on the program's users' desktops (the toolkit's own
# texts follow it); enabled in /etc/locale.gen so a later locale-gen keeps it.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  echo "Generating the locale ja_JP.UTF-8"
  $sudo sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi

build=${1:-build}
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"

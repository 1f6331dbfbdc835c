#!/usr/bin/env bash
# Installs the build and test packages and unpacks JUCE 8.0.6 into the cache folder.
# Safe to run again: nothing is downloaded or unpacked twice.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/gorrakin"
JUCE_VERSION="8.0.6+ds-2"
JUCE_DIR="$CACHE/juce-8.0.6"

die() { echo "setup: $*" >&2; exit 1; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config ccache dpkg-dev xz-utils
  debian-archive-keyring ca-certificates
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libcurl4-openssl-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
  libxrandr-dev libxrender-dev zlib1g-dev libpng-dev libjpeg-dev libfftw3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils imagemagick
  xdotool  # clicks and keys into the editor under Xvfb (keyboard tests)
  jackd2   # a JACK server with its dummy backend for the standalone's JACK test
  chromium
  wabt  # wat2wasm, for the page model's fold kernel (scripts/gen-folds-wasm)
)
# Only for fuzzing by hand (scripts/fuzz.sh): clang and its libFuzzer runtime.
if [ "${GORRAKIN_FUZZ:-0}" = "1" ]; then PACKAGES+=(clang libclang-rt-14-dev); fi
# Node may come from elsewhere; only install Debian's when there is none.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -q || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" \
    || die "apt-get install failed"
fi

# --- JUCE from Debian's source package, through a private apt configuration ---
declare -A SUMS=(
  ["juce_8.0.6+ds.orig.tar.xz"]="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
  ["juce_8.0.6+ds-2.debian.tar.xz"]="98f781365d85d35639b5c47416b769c3d68ad9858c8559fc6c80bb95710976a1"
  ["juce_8.0.6+ds-2.dsc"]="875f60aa9810331de2b41dcc3b2d3af86dbcb8bbb4571b30d26e34cc3f96db58"
)
shopt -s nullglob
# Patches apply in the byte order of their names, whatever the locale.
PATCHES=()
while IFS= read -r p; do [ -n "$p" ] && PATCHES+=("$p"); done < <(printf '%s\n' "$ROOT"/scripts/juce-patches/*.patch | LC_ALL=C sort)
PATCH_STAMP="$( { [ "${#PATCHES[@]}" -eq 0 ] || cat "${PATCHES[@]}"; } | sha256sum | cut -c1-16)"

if [ ! -f "$JUCE_DIR/.gorrakin-ready" ] || [ "$(cat "$JUCE_DIR/.gorrakin-ready")" != "$PATCH_STAMP" ]; then
  APT="$CACHE/apt"
  DL="$CACHE/download"
  mkdir -p "$APT/lists/partial" "$APT/cache/archives/partial" "$APT/sources.list.d" "$APT/preferences.d" "$DL"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" > "$APT/sources.list"
  cat > "$APT/apt.conf" <<CONF
Dir::Etc::SourceList "$APT/sources.list";
Dir::Etc::SourceParts "$APT/sources.list.d";
Dir::Etc::Preferences "$APT/preferences";
Dir::Etc::PreferencesParts "$APT/preferences.d";
Dir::State::Lists "$APT/lists";
Dir::Cache "$APT/cache";
APT::Sandbox::User "root";
CONF

  have_all=1
  for f in "${!SUMS[@]}"; do
    if [ ! -f "$DL/$f" ] || [ "$(sha256sum "$DL/$f" | cut -d' ' -f1)" != "${SUMS[$f]}" ]; then have_all=0; fi
  done
  if [ "$have_all" -eq 0 ]; then
    echo "setup: fetching Debian's juce $JUCE_VERSION source package"
    APT_CONFIG="$APT/apt.conf" apt-get -q update || die "could not read the trixie source index"
    (cd "$DL" && APT_CONFIG="$APT/apt.conf" apt-get -q source --download-only "juce=$JUCE_VERSION") \
      || die "could not download juce $JUCE_VERSION"
  fi
  for f in "${!SUMS[@]}"; do
    [ -f "$DL/$f" ] || die "missing $f after download"
    got="$(sha256sum "$DL/$f" | cut -d' ' -f1)"
    [ "$got" = "${SUMS[$f]}" ] || die "SHA-256 mismatch for $f (got $got)"
  done

  rm -rf "$JUCE_DIR" "$JUCE_DIR.tmp"
  dpkg-source --no-check -x "$DL/juce_8.0.6+ds-2.dsc" "$JUCE_DIR.tmp" >/dev/null || die "dpkg-source failed"
  for p in "${PATCHES[@]}"; do
    patch -d "$JUCE_DIR.tmp" -p1 --forward -s < "$p" || die "could not apply $(basename "$p")"
  done
  echo "$PATCH_STAMP" > "$JUCE_DIR.tmp/.gorrakin-ready"
  mv "$JUCE_DIR.tmp" "$JUCE_DIR"
fi

# --- npm packages for the page's browser tests (playwright-core drives Debian's chromium) ---
# The stamp holds the lock file's hash, so a second run with the same lock downloads nothing.
if [ -f "$ROOT/package-lock.json" ]; then
  LOCK_SUM="$(sha256sum "$ROOT/package-lock.json" | cut -d' ' -f1)"
  STAMP="$ROOT/node_modules/.gorrakin-lock"
  if [ ! -f "$STAMP" ] || [ "$(cat "$STAMP")" != "$LOCK_SUM" ]; then
    echo "setup: npm ci"
    (cd "$ROOT" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund) || die "npm ci failed"
    echo "$LOCK_SUM" > "$STAMP"
  fi
fi

echo "setup: ready (JUCE in $JUCE_DIR)"

#!/usr/bin/env bash
# Makes sure the packages a command needs are installed.
#
#   tools/prerequisites.sh demo     what ./demo.sh needs (a compiler and cmake)
#   tools/prerequisites.sh tests    what ./run_tests.sh needs
#   add --list to print the package names and change nothing
#
# On Debian or Ubuntu the missing packages are installed with apt-get (through
# sudo when not run as root), after saying which ones. Elsewhere the list is
# printed and the script stops with status 1 when anything seems missing.
set -euo pipefail

usage() {
  echo "usage: tools/prerequisites.sh demo|tests [--list]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
what=$1
list_only=no
[ "${2:-}" = --list ] && list_only=yes

# libFuzzer's runtime comes with the clang version the distribution ships.
clang_major() {
  local v=""
  if command -v clang >/dev/null 2>&1; then
    v=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n1)
  fi
  if [ -z "$v" ] && command -v apt-cache >/dev/null 2>&1; then
    v=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n1)
  fi
  echo "${v:-14}"
}

case "$what" in
  demo) need=(cmake make g++) ;;
  tests)
    need=(cmake make g++ libgtest-dev clang-format tmux clang "libclang-rt-$(clang_major)-dev"
          man-db groff-base util-linux crashmail lintian pkg-config
          telnet socat picocom)
    ;;
  *) usage ;;
esac

if [ "$list_only" = yes ]; then
  printf '%s\n' "${need[@]}"
  exit 0
fi

is_debian_like() {
  [ -r /etc/os-release ] || return 1
  local id="" id_like=""
  # shellcheck disable=SC1091
  id=$(. /etc/os-release && echo "${ID:-}")
  id_like=$(. /etc/os-release && echo "${ID_LIKE:-}")
  case " $id $id_like " in
    *" debian "* | *" ubuntu "*) command -v apt-get >/dev/null 2>&1 && command -v dpkg >/dev/null 2>&1 ;;
    *) return 1 ;;
  esac
}

if ! is_debian_like; then
  # Without dpkg there is no telling what is installed: check the programs.
  missing=()
  for tool in cmake make g++; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  if [ "$what" = tests ]; then
    for tool in clang clang-format tmux man; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Not a Debian or Ubuntu system, so nothing is installed here. Install the equivalents of:" >&2
    printf '  %s\n' "${need[@]}" >&2
    echo "(missing now: ${missing[*]})" >&2
    exit 1
  fi
  exit 0
fi

missing=()
for p in "${need[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "Installing the missing packages with apt-get: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

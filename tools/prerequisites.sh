#!/usr/bin/env bash
# Makes sure the packages a command needs are installed.
#
#   tools/prerequisites.sh demo     what ./demo.sh needs (a compiler and cmake)
#   tools/prerequisites.sh tests    what ./run_tests.sh needs
#   add --list to print the package names and change nothing,
#   or --check to say in one line what is missing and change nothing
#
# On Debian or Ubuntu the missing packages are installed with apt-get (through
# sudo when not run as root), one line for each group of them; apt-get's own
# output goes to a log that is shown only when it fails. Without root or a
# usable sudo, and elsewhere, it says what to install and stops with status 1.
set -euo pipefail

usage() {
  echo "usage: tools/prerequisites.sh demo|tests [--list|--check]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
what=$1
option=${2:-}
case "$option" in "" | --list | --check) ;; *) usage ;; esac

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

# The groups, each installed with one apt-get call and one line of output.
group_names=()
group_packages=()
set_groups() {
  group_names=("the compiler and build tools")
  group_packages=("cmake make g++")
  if [ "$what" = tests ]; then
    # python3 runs the layer check, util-linux gives setpriv, man-db and
    # groff-base check the manual page, crashmail is the FTS-0001 peer, lintian
    # and pkg-config check the packages and the libraries' pkg-config files,
    # telnet, socat and picocom are the callers of the line example.
    group_names+=("GoogleTest and the test tools")
    group_packages+=("libgtest-dev python3 clang-format tmux man-db groff-base util-linux crashmail lintian pkg-config telnet socat picocom")
    group_names+=("clang and its libFuzzer runtime")
    group_packages+=("clang libclang-rt-$(clang_major)-dev")
  fi
}

case "$what" in
  demo) command_name=./demo.sh ;;
  tests) command_name=./run_tests.sh ;;
  *) usage ;;
esac
set_groups

all_packages() {
  local g
  for g in "${group_packages[@]}"; do printf '%s\n' $g; done
}

if [ "$option" = --list ]; then
  all_packages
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
    for tool in python3 clang clang-format tmux man; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Not a Debian or Ubuntu system, so nothing is installed here. Install the equivalents of:" >&2
    all_packages | sed 's/^/  /' >&2
    echo "(missing now: ${missing[*]})" >&2
    exit 1
  fi
  exit 0
fi

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]
}

# The missing packages of group $1, on one line.
missing_of() {
  local p out=()
  for p in ${group_packages[$1]}; do installed "$p" || out+=("$p"); done
  echo "${out[*]:-}"
}

all_missing() {
  local i out=""
  for i in "${!group_packages[@]}"; do out="$out $(missing_of "$i")"; done
  echo $out
}

missing=$(all_missing)
[ -z "$missing" ] && exit 0

tell_what_to_install() {
  echo "$command_name needs packages that are not installed; as root, run: apt-get install $missing" >&2
  exit 1
}

[ "$option" = --check ] && tell_what_to_install
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  # sudo may ask for a password only where someone can type it.
  if ! command -v sudo >/dev/null 2>&1 || { ! sudo -n true 2>/dev/null && ! [ -t 0 ]; }; then
    tell_what_to_install
  fi
  sudo=(sudo)
fi

log=$(mktemp "${TMPDIR:-/tmp}/tpurg-apt-get.XXXXXX.log")
apt() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq -y -o Dpkg::Use-Pty=0 "$@" >>"$log" 2>&1
}
failed() {
  echo "tools/prerequisites.sh: $1 failed; apt-get's output:" >&2
  cat "$log" >&2
  echo "(the same is in $log)" >&2
  exit 1
}

apt update || failed "apt-get update"
# The package lists are fresh now: the clang version may have become known.
set_groups
for i in "${!group_packages[@]}"; do
  todo=$(missing_of "$i")
  [ -n "$todo" ] || continue
  echo "Installing ${group_names[$i]} with apt-get: $todo"
  # shellcheck disable=SC2086
  apt install --no-install-recommends $todo || failed "apt-get install $todo"
done
rm -f "$log"

#!/usr/bin/env bash
# The CPythons this Debian lacks (3.14 from unstable, 3.15 from experimental),
# in a Debian unstable chroot kept in a cache outside the checkout:
#   tools/sid-chroot.sh provision     make it (once; a later call reuses it), print its directory
#   tools/sid-chroot.sh dir           print its directory if it is made, else fail quietly
#   tools/sid-chroot.sh run CMD...    run CMD in it, in this checkout (mounted at the same path)
#   tools/sid-chroot.sh --help        print this text
# Debian's builds of those interpreters need unstable's C library, so they
# only run inside. The directory is $MODESIFT_CACHE (default
# /var/cache/modesift) /sid-<digest of the recipe below>: changing a package
# list makes a new one. Needs root (debootstrap, chroot, mount) and
# debootstrap on the host (.ci/run installs it).
#
# `run` enters a private mount namespace, so the bind mounts (the root itself, /proc, /dev with
# /dev/pts and /dev/shm, the checkout and, for a git worktree, the repository's
# git folder, the host's pip index folders and cache)
# are seen by nothing else and vanish with it; they are also unmounted
# explicitly on the way out. Several `run`s may share the chroot at once.
# Inside, MODESIFT_CHROOT names the chroot, so the tools do not enter it again.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${MODESIFT_CACHE:-/var/cache/modesift}

# What the development environments and the tests use there: the
# interpreters with headers, venv, Tk and debug builds; the compiler; a
# virtual display and window tools; the CJK font; valgrind (the sanitizer
# runtimes come with g++); git for the benchmark's commit stamp; ip, ss and
# openssl for the multi-host batch tests.
UNSTABLE_PACKAGES=(python3.14 python3.14-dev python3.14-venv python3.14-tk python3.14-dbg
                   g++ make xvfb xdotool x11-utils fonts-wqy-microhei valgrind
                   git iproute2 openssl)
EXPERIMENTAL_PACKAGES=(python3.15 python3.15-dev python3.15-venv python3.15-tk python3.15-dbg)
# Bumped when the steps of `provision` change.
RECIPE=1

key=$(printf '%s\n' "$RECIPE" "${UNSTABLE_PACKAGES[*]}" "${EXPERIMENTAL_PACKAGES[*]}" \
        | sha256sum | cut -c1-12)
DIR="$CACHE/sid-$key"

say() { printf '[sid-chroot] %s\n' "$*" >&2; }
die() { printf '[sid-chroot] error: %s\n' "$*" >&2; exit 1; }

# The host's resolver, CA bundle and pip configuration, so pip there reaches
# the same index as here. Copied on every entry: the host's may change.
copy_host_config() {
  local root=$1 f
  for f in /etc/resolv.conf /etc/ssl/certs/ca-certificates.crt /etc/pip.conf \
           /etc/xdg/pip/pip.conf /etc/xdg/pip/constraints.txt "${PIP_CERT:-}"; do
    [[ -n "$f" && -f "$f" ]] || continue
    mkdir -p "$root$(dirname "$f")"
    # Through a new name: a pip starting in a concurrent run never reads half a file.
    cp -L "$f" "$root$f.$$" && mv -f "$root$f.$$" "$root$f"
  done
}

# Host folders bound into the chroot at their own paths: the checkout, the
# git folder of a worktree (its .git file points outside the checkout, and
# without it git inside sees no repository: the benchmark's commit stamp),
# and pip's local indexes and cache when the host has them.
host_binds() {
  printf '%s\n' "$ROOT"
  local d git_dir
  git_dir=$(git -C "$ROOT" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
  for d in "$git_dir" /opt/wheels /opt/pypi /opt/pypi-more "${PIP_FIND_LINKS:-}" "${HOME:-/root}/.cache/pip"; do
    [[ -n "$d" && -d "$d" && "$d" != "$ROOT" && "$d" != "$ROOT"/* ]] && printf '%s\n' "$d"
  done | sort -u
}

MOUNTED=()
unmount_all() {
  local i
  for ((i = ${#MOUNTED[@]} - 1; i >= 0; i--)); do umount -R -l "${MOUNTED[i]}" 2>/dev/null || true; done
}

# Inside the private namespace: mount, run, unmount.
enter() {
  local root=$1; shift
  MOUNTED=()
  trap unmount_all EXIT
  # The root a mount point of its own: `ip netns` inside needs / to be one.
  mount --bind "$root" "$root"; MOUNTED+=("$root")
  mount -t proc proc "$root/proc"; MOUNTED+=("$root/proc")
  mount --rbind /dev "$root/dev"; mount --make-rslave "$root/dev"; MOUNTED+=("$root/dev")
  local d
  while IFS= read -r d; do
    mkdir -p "$root$d"
    mount --bind "$d" "$root$d"; MOUNTED+=("$root$d")
  done < <(host_binds)
  copy_host_config "$root"
  local status=0
  env -u LD_PRELOAD PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    MODESIFT_CHROOT="$root" chroot "$root" /bin/bash -c 'cd "$1" && shift && exec "$@"' _ "$PWD" "$@" \
    || status=$?
  return "$status"
}

# Run "$@" in the chroot ROOT in a mount namespace of its own.
in_namespace() {
  local root=$1; shift
  unshare --mount --propagation private -- bash "${BASH_SOURCE[0]}" __enter "$root" "$@"
}

provision() {
  if [[ -f "$DIR/.modesift-ready" ]]; then printf '%s\n' "$DIR"; return; fi
  [[ $(id -u) -eq 0 ]] || die "making the chroot needs root (debootstrap, chroot, mount)"
  command -v debootstrap >/dev/null || die "debootstrap is not installed (apt-get install debootstrap)"
  mkdir -p "$CACHE"
  # One maker at a time; whoever waited finds it made.
  exec 9>"$DIR.lock"
  flock 9
  if [[ -f "$DIR/.modesift-ready" ]]; then printf '%s\n' "$DIR"; return; fi
  local tmp="$DIR.partial" start=$SECONDS
  rm -rf "$tmp" "$DIR"
  say "debootstrap sid into $tmp"
  debootstrap --variant=minbase sid "$tmp" >"$CACHE/sid-$key.debootstrap.log" 2>&1 \
    || { tail -n 20 "$CACHE/sid-$key.debootstrap.log" >&2; die "debootstrap failed (log: $CACHE/sid-$key.debootstrap.log)"; }
  # Experimental from the same mirror as the chroot's own sources.
  local mirror
  mirror=$(awk '$1 == "deb" { print $2; exit }' "$tmp/etc/apt/sources.list")
  [[ -n "$mirror" ]] || die "no mirror in $tmp/etc/apt/sources.list"
  printf 'deb %s experimental main\n' "$mirror" >"$tmp/etc/apt/sources.list.d/experimental.list"
  # No services start in a chroot.
  printf '#!/bin/sh\nexit 101\n' >"$tmp/usr/sbin/policy-rc.d"
  chmod +x "$tmp/usr/sbin/policy-rc.d"
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Acquire::Check-Valid-Until=false
             -o APT::Install-Recommends=false)
  # The mirror's Release files can be older than their Valid-Until.
  in_namespace "$tmp" "${apt[@]}" update >/dev/null
  say "installing ${UNSTABLE_PACKAGES[*]}"
  in_namespace "$tmp" "${apt[@]}" install "${UNSTABLE_PACKAGES[@]}" >/dev/null
  say "installing from experimental: ${EXPERIMENTAL_PACKAGES[*]}"
  in_namespace "$tmp" "${apt[@]}" -t experimental install "${EXPERIMENTAL_PACKAGES[@]}" >/dev/null
  in_namespace "$tmp" apt-get clean
  touch "$tmp/.modesift-ready"
  mv "$tmp" "$DIR"
  say "made $DIR in $((SECONDS - start)) s"
  printf '%s\n' "$DIR"
}

case "${1:-}" in
  provision) provision ;;
  dir) [[ -f "$DIR/.modesift-ready" ]] && printf '%s\n' "$DIR" ;;
  run)
    shift
    [[ $# -ge 1 ]] || die "usage: $0 run CMD [ARG...]"
    [[ -f "$DIR/.modesift-ready" ]] || die "no chroot in $DIR yet (tools/sid-chroot.sh provision makes it)"
    in_namespace "$DIR" "$@"
    ;;
  __enter) shift; enter "$@" ;;
  -h|--help) sed -n '2,/^set -e/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" | sed '/^set -e/d' ;;
  *) echo "usage: $0 provision | dir | run CMD [ARG...] | --help" >&2; exit 2 ;;
esac

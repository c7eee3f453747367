# SPDX-License-Identifier: MIT
# Sourced by the tests that need a fresh Debian 12 root: made once by
# debootstrap (minbase: no compiler, no CMake) from the first Debian
# mirror in this machine's apt sources, and kept in the cache directory
# ($TAMBRISK_CACHE, by default ~/.cache/tambrisk-wol); each run works on
# a copy.  The caller defines cannot MESSAGE (skip, or fail when strict).
#   fresh_root_pristine            sets $pristine: the minbase root
#   fresh_root_with PACKAGE...     sets $pristine: that root with the
#                                  packages installed (also kept)
#   in_root ROOT COMMAND           runs a shell command in a root, as a
#                                  login shell of root, with /proc, /sys,
#                                  /dev, in a mount namespace of its own

fresh_root_cache=${TAMBRISK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tambrisk-wol}

# The first deb mirror of the main archive in this machine's sources,
# one-line or deb822 style.
fresh_root_mirror() {
  local mirror
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
           awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) { print $i; exit } }' || true)
  if [[ -z $mirror ]]; then
    mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
             awk '/^URIs:/ && $2 ~ /^https?:/ && $2 !~ /security/ { print $2; exit }' || true)
  fi
  echo "$mirror"
}

fresh_root_pristine() {
  ((EUID == 0)) || cannot "needs root (debootstrap, chroot)"
  command -v debootstrap >/dev/null || cannot "needs debootstrap"
  pristine=$fresh_root_cache/bookworm-minbase
  [[ -x $pristine/bin/bash ]] && return 0
  local mirror start
  mirror=$(fresh_root_mirror)
  [[ -n $mirror ]] || cannot "no Debian mirror in this machine's apt sources"
  echo "== making a fresh Debian 12 root (once; kept in $pristine)"
  start=$SECONDS
  rm -rf "$pristine.new"
  mkdir -p "$fresh_root_cache"
  debootstrap --variant=minbase bookworm "$pristine.new" "$mirror" >"$fresh_root_cache/debootstrap.log" 2>&1 ||
    { tail -20 "$fresh_root_cache/debootstrap.log"; cannot "debootstrap failed (is $mirror reachable?)"; }
  mv "$pristine.new" "$pristine"
  echo "== made in $((SECONDS - start)) s"
}

fresh_root_with() {
  fresh_root_pristine
  local base=$pristine name
  name=$(printf '%s-' "$@")
  pristine=$fresh_root_cache/bookworm-minbase-${name%-}
  [[ -x $pristine/bin/bash ]] && return 0
  echo "== adding $* to the fresh root (once; kept in $pristine)"
  rm -rf "$pristine.new"
  cp -a "$base" "$pristine.new"
  cp /etc/resolv.conf "$pristine.new/etc/resolv.conf"
  in_root "$pristine.new" "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $* && apt-get clean" \
    >"$fresh_root_cache/apt.log" 2>&1 ||
    { tail -20 "$fresh_root_cache/apt.log"; cannot "installing $* in the fresh root failed"; }
  mv "$pristine.new" "$pristine"
}

in_root() {
  unshare --mount --propagation private -- bash -c '
    root=$1; shift
    # The root a mount point of its own, so that the tests may make
    # private mount namespaces inside it.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/run"
    mount -t tmpfs tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -lc "$1"' sh "$1" "$2"
}

#!/usr/bin/env bash
# The quick start on a machine that has nothing yet: makes a fresh Debian 12
# minimal root (debootstrap --variant=minbase), from the mirror and through
# the proxy this machine's apt is configured with, puts a clean copy of a
# commit in it (HEAD by default; minbase has no git), and runs there, as
# root with no standard input, the README's two commands, scripts/example.sh
# and scripts/test.sh, then the README's later examples with the programs
# example.sh built on PATH, then scripts/install-deps.sh for every other
# group, so that a package missing from a group's list fails the run.
# Nothing is kept from one run to the next: the root is made anew and
# removed on every exit, once nothing is mounted below it any more.
#
#   scripts/fresh-root.sh [COMMIT]        (as root)
#
# Builds and tests use the processors this process may run on (nproc, which
# honours taskset), as the scripts run in the root do on their own.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) -ne 0 ]]; then
  echo "$0: must run as root (debootstrap, mount, chroot)" >&2
  exit 1
fi
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
scripts/install-deps.sh fresh-root

# The mirror of the machine's own Debian 12 sources, read from apt's
# configuration (one-line and deb822 files alike), and its proxies.
mirror=$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
  awk '$2 == "bookworm" { print $1; exit }')
if [[ -z $mirror ]]; then
  echo "$0: apt's sources name no mirror of Debian 12 (bookworm)" >&2
  exit 1
fi
apt_settings=$(apt-config dump --format '%f "%v";%n' |
  grep -E '^Acquire::([a-z]+::Proxy|Check-Valid-Until|Check-Date)' || true)
eval "$(apt-config shell http_proxy Acquire::http::Proxy https_proxy Acquire::https::Proxy)"
export http_proxy=${http_proxy:-} https_proxy=${https_proxy:-}
[[ -n $http_proxy ]] || unset http_proxy
[[ -n $https_proxy ]] || unset https_proxy

root=$(mktemp -d "${TMPDIR:-/var/tmp}/tolvane-fresh-root.XXXXXX")
# A root directory as any system's: apt's own user must reach its files.
chmod 755 "$root"
log=$(mktemp "${TMPDIR:-/var/tmp}/tolvane-fresh-root.XXXXXX.log")

mounts_below_root() {
  findmnt -rn -o TARGET | awk -v root="$root" 'index($0, root "/") == 1 || $0 == root'
}

# Unmounts everything below the root and deletes it only when findmnt shows
# nothing mounted there: a delete through a bound /dev would empty the
# machine's /dev.
take_down() {
  local status=$? pid
  trap - EXIT
  trap '' INT TERM HUP
  set +e
  # The step under way, in its own process group, ends first.
  if [[ -n ${step_pid:-} ]]; then
    kill -KILL -- "-$step_pid" 2>/dev/null
    wait "$step_pid" 2>/dev/null
  fi
  # A process left behind in the root (an agent a package started) keeps its
  # mounts busy.
  for pid in /proc/[0-9]*; do
    [[ $(readlink "$pid/root" 2>/dev/null) == "$root" ]] && kill -KILL "${pid#/proc/}" 2>/dev/null
  done
  local target
  for _ in 1 2 3; do
    while read -r target; do
      umount -R "$target" 2>/dev/null
    done < <(mounts_below_root | sort -r)
    [[ -z $(mounts_below_root) ]] && break
    sleep 1
  done
  if [[ -n $(mounts_below_root) ]]; then
    echo "$0: still mounted below $root, which is therefore kept:" >&2
    mounts_below_root >&2
    exit 1
  fi
  rm -rf --one-file-system -- "$root"
  rm -f -- "$log"
  exit "$status"
}
trap take_down EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Each step runs in the background, in a process group of its own, and is
# waited for, so that a signal reaches the trap at once, and the trap can end
# the whole step.
set -m
step_pid=
step() {
  local title=$1 start=$SECONDS
  shift
  echo "== fresh root: $title"
  "$@" </dev/null &
  step_pid=$!
  if ! wait "$step_pid"; then
    echo "== fresh root: $title failed after $((SECONDS - start)) s" >&2
    return 1
  fi
  step_pid=
  echo "== fresh root: $title passed in $((SECONDS - start)) s"
}

# As a new user's shell has it: root's home, the standard PATH, no variable
# of this run's (CI and the build's levels included).
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
    /bin/bash -c 'cd /root/tolvane && "$@"' bash "$@"
}

echo "== fresh root: Debian 12 from $mirror in $root, commit $commit"
step "debootstrap --variant=minbase bookworm" \
  bash -c 'debootstrap --variant=minbase bookworm "$1" "$2" >"$3" 2>&1 || { tail -n 40 "$3"; exit 1; }' \
  bash "$root" "$mirror" "$log"

# The machine's sources of Debian 12 (its updates and security suites too),
# its proxies and its checks of the Release files' dates, and its resolver.
apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
  awk '$2 ~ /^bookworm(-|$)/ && !seen[$0]++ { key = $1 " " $2; if (!(key in c)) order[n++] = key; c[key] = c[key] " " $3 }
       END { for (i = 0; i < n; i++) print "deb " order[i] c[order[i]] }' >"$root/etc/apt/sources.list"
[[ -z $apt_settings ]] || printf '%s\n' "$apt_settings" >"$root/etc/apt/apt.conf.d/00machine"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

mkdir "$root/root/tolvane"
git archive --format=tar "$commit" | tar -x -C "$root/root/tolvane"

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
# Private, so that nothing mounted or unmounted in the root reaches the
# machine's /dev.
mount --bind /dev "$root/dev"
mount --make-private "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount --make-private "$root/dev/pts"

step "scripts/example.sh" in_root scripts/example.sh
step "scripts/test.sh" in_root scripts/test.sh
# What a reader does next: the quick start's PATH line, then the README's
# examples as written, with the programs example.sh built.
step "the README's examples" in_root python3 tests/install/readme_examples.py README.md build/release/bin \
  build/release/libtolvane/libtolvane.so.1 python
for group in package bench web ci; do
  step "scripts/install-deps.sh $group" in_root scripts/install-deps.sh "$group"
done
echo "== fresh root: everything passed in $SECONDS s"

#!/usr/bin/env bash
# Runs this machine's apt-get with the given arguments, as root (or through
# sudo that asks no password), one caller at a time: the set-up scripts of
# legs that set up side by side share one lock, and dpkg's own lock, taken by
# anything else on the machine, is waited for rather than failed on.
set -euo pipefail

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/quorvane"
mkdir -p "$cache_root"
if [[ $(id -u) -eq 0 ]]; then
    as_root=()
else
    as_root=(sudo -n)
fi
# sudo drops the environment, so the frontend is set past it.
exec "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    flock "$cache_root/host-apt.lock" apt-get -o DPkg::Lock::Timeout=900 "$@"

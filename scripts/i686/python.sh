#!/usr/bin/env bash
# zlib and libffi (static), then the free-threaded CPython 3.13 for the
# 32-bit x86 musl target, into $I686_PREFIX (common.sh). Needs toolchain.sh
# first.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"

downloads=$I686_CACHE/downloads
mkdir -p "$I686_PREFIX"
log=$I686_TARGET/python.log
: >"$log"
[[ -x $I686_CC && -x $I686_LOADER ]] || i686_die "no toolchain: run toolchain.sh first"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-i686.XXXXXX")
trap 'rm -rf "$work"' EXIT
stamps=$I686_TARGET_NAME

# Build settings shared by the libraries.
target_env=(CC="$I686_CC" CXX="$I686_CXX" AR=ar RANLIB=ranlib CFLAGS="-O2")
# Configure scripts that must not take this machine for the target.
cross=(--build="$(uname -m)-pc-linux-gnu" --host=i686-pc-linux-musl)

zlib_pins="zlib $ZLIB_VERSION toolchain $(cat "$I686_CACHE/stamps/toolchain-check")"
if ! i686_done "$stamps/zlib" "$zlib_pins"; then
    i686_log "building zlib $ZLIB_VERSION"
    mkdir "$work/zlib"
    tar -xzf "$downloads/$ZLIB_ORIG" -C "$work/zlib" --strip-components=1
    (cd "$work/zlib" && i686_run "$log" env "${target_env[@]}" \
        ./configure --prefix="$I686_PREFIX" --static)
    i686_run "$log" make -C "$work/zlib" -j2
    i686_run "$log" make -C "$work/zlib" install
    i686_unmark "$stamps/python"
    i686_mark "$stamps/zlib" "$zlib_pins"
fi

libffi_pins="libffi $LIBFFI_VERSION toolchain $(cat "$I686_CACHE/stamps/toolchain-check")"
if ! i686_done "$stamps/libffi" "$libffi_pins"; then
    i686_log "building libffi $LIBFFI_VERSION"
    mkdir "$work/libffi"
    tar -xzf "$downloads/$LIBFFI_ORIG" -C "$work/libffi" --strip-components=1
    (cd "$work/libffi" && i686_run "$log" autoreconf -fi)
    # Under zig, configure's test for the hidden visibility attribute fails
    # although the attribute works.
    (cd "$work/libffi" && i686_run "$log" env "${target_env[@]}" \
        libffi_cv_hidden_visibility_attribute=yes \
        ./configure "${cross[@]}" --prefix="$I686_PREFIX" --disable-shared --enable-static \
        --with-pic --disable-docs --disable-multi-os-directory)
    i686_run "$log" make -C "$work/libffi" -j2
    i686_run "$log" make -C "$work/libffi" install
    i686_unmark "$stamps/python"
    i686_mark "$stamps/libffi" "$libffi_pins"
fi

# Configured as a musl distribution configures it: the target's own type for
# the build and the host (this machine runs i386 programs, so this is no
# cross build) and the platform triplet in the names of extension modules.
# configure reads the triplet off the preprocessor, telling musl from other C
# libraries by the va_list guard of musl's <stdarg.h>; zig's clang puts its
# own <stdarg.h> first, so musl's is included ahead of it for that check.
# (configure also names the compiler from the preprocessor's output, which
# that include fills with musl's typedefs; the name only labels its
# support-tier message, so it is given.)
python_config=(--build=i686-pc-linux-musl --host=i686-pc-linux-musl --disable-gil
    --with-ensurepip=install --disable-test-modules)
python_pins="cpython $PYTHON_VERSION ${python_config[*]} triplet $I686_TRIPLET $zlib_pins $libffi_pins"
if ! i686_done "$stamps/python" "$python_pins"; then
    i686_log "building CPython $PYTHON_VERSION with --disable-gil for $I686_TRIPLET (a few minutes)"
    mkdir "$work/python"
    tar -xJf "$downloads/$PYTHON_ORIG" -C "$work/python" --strip-components=1
    rm -rf "$I686_PYTHON" "$I686_PREFIX/lib/python3.13t"
    # zig makes -Wdate-time an error at -O3; the build information has the
    # build's date in it.
    (cd "$work/python" && i686_run "$log" env CC="$I686_CC" CXX="$I686_CXX" \
        CPP="$I686_CC -E -include $I686_MUSL/include/stdarg.h" ac_cv_cc_name=clang \
        CFLAGS="-Wno-date-time" \
        ./configure "${python_config[@]}" --prefix="$I686_PREFIX")
    grep -q "^checking for the platform triplet based on compiler characteristics... $I686_TRIPLET\$" \
        "$log" \
        || i686_die "configure did not find the platform triplet $I686_TRIPLET (log: $log)"
    i686_run "$log" make -C "$work/python" -j2
    i686_run "$log" make -C "$work/python" altinstall
    I686_TRIPLET=$I686_TRIPLET "$I686_PYTHON" -c 'import os, sys, sysconfig, zlib, ctypes
assert sysconfig.get_config_var("Py_GIL_DISABLED") == 1
assert sys.maxsize == 2**31 - 1
triplet = os.environ["I686_TRIPLET"]
assert sysconfig.get_config_var("MULTIARCH") == triplet
assert sysconfig.get_config_var("EXT_SUFFIX") == f".cpython-313t-{triplet}.so"
import _ctypes
assert _ctypes.__file__.endswith(f".cpython-313t-{triplet}.so")' \
        >>"$log" 2>&1 \
        || i686_die "the built interpreter $I686_PYTHON does not work (log: $log)"
    i686_unmark "$stamps/numpy"
    i686_mark "$stamps/python" "$python_pins"
fi
i686_log "interpreter ready: $I686_PYTHON"

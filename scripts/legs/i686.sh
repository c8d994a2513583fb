#!/usr/bin/env bash
# Special leg: the module's stated target, free-threaded CPython 3.13 on
# 32-bit x86 Linux with musl, NumPy 2.x. This machine runs i386 programs, so
# the target's interpreter runs here natively with its own C library.
#
#   bash scripts/legs/i686.sh SCRATCH [pytest args...]
#
# scripts/i686/setup.sh builds the interpreter, NumPy and the toolchain into
# ${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/i686-musl once (see
# scripts/i686/common.sh). The interpreter is configured as a musl
# distribution configures it, so it loads extension modules by the name a
# musllinux wheel gives them (.cpython-313t-i386-linux-musl.so). The leg
# tests what a user installs: scripts/build-wheels.sh builds and audits the
# cp313t musllinux_1_2_i686 wheel (quorvane and quorvane_tools, warnings as
# errors), a fresh venv of the target's interpreter gets NumPy, the test
# requirements and that wheel, and the suite runs twice, as imported and with
# PYTHON_GIL=0. Wheels come from the cache only (the target's interpreter has
# no ssl).
set -uo pipefail

scratch=$1
shift
pytest_args=("$@")
repo=${QUORVANE_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
logs=${QUORVANE_LOGS:-$repo/.venvs/logs}
mkdir -p "$logs"
# shellcheck source=../leg-lib.sh
. "$repo/scripts/leg-lib.sh"

leg=i686
t0=$SECONDS
step() { printf -- '--- [%4ds] %s\n' $((SECONDS - t0)) "$*"; }

step "setting up the target (scripts/i686/setup.sh; the first run builds it)"
if ! bash "$repo/scripts/i686/setup.sh" >"$logs/$leg-setup.out" 2>"$logs/$leg-setup.log"; then
    echo "the target's set-up failed:"
    explain_failure "$logs/$leg-setup.log"
    exit 1
fi
# shellcheck source=../i686/common.sh
. "$repo/scripts/i686/common.sh"
base=$I686_PYTHON
version=$("$base" -c 'import sys; print(sys.version.split()[0])') \
    || { echo "$base does not run"; exit 1; }
step "interpreter: $base (CPython $version free-threaded, i686 musl)"

step "building the cp313t musllinux_1_2_i686 wheel (scripts/build-wheels.sh)"
dist=$scratch/$leg-dist
rm -rf "$dist"
if ! QUORVANE_WHEEL_DIR=$dist bash "$repo/scripts/build-wheels.sh" --no-test \
        cp313t-musllinux_i686 >"$logs/$leg-wheel.log" 2>&1; then
    echo "the wheel's build or audit failed:"
    explain_failure "$logs/$leg-wheel.log"
    exit 1
fi
shopt -s nullglob
wheels=("$dist"/quorvane-*-cp313-cp313t-musllinux_1_2_i686.whl)
shopt -u nullglob
if ((${#wheels[@]} != 1)); then
    echo "build-wheels made no single cp313t musllinux_1_2_i686 wheel:" "$dist"/*
    exit 1
fi
wheel=${wheels[0]}
step "wheel: ${wheel##*/} ($(grep -o 'auditwheel: [^;]*' "$logs/$leg-wheel.log" | head -n 1))"

# A fresh venv every run: nothing of an earlier install can stay behind.
venv=$repo/.venvs/$leg
py=$venv/bin/python
step "creating $venv"
rm -rf "$venv"
quietly "$logs/$leg-venv.log" "$base" -m venv "$venv" || exit 1

pip_local=(-m pip install -q --no-index --only-binary=:all:
           --find-links "$I686_WHEELS" --find-links "$I686_NUMPY_WHEELS")
step "installing NumPy $NUMPY_VERSION, tests/requirements.txt and the wheel (from the cache)"
if ! quietly "$logs/$leg-deps.log" "$py" "${pip_local[@]}" \
        "numpy==$NUMPY_VERSION" -r "$repo/tests/requirements.txt" "$wheel"; then
    echo "(a test requirement without a wheel in the cache: add it to TARGET_WHEELS in scripts/i686/common.sh)"
    exit 1
fi
step "tests/requirements-optional.txt: not installed (no wheels for i686 musl; their tests skip)"
quietly "$logs/$leg-check.log" "$py" -m pip check || exit 1

# The tests must import the installed modules, not anything in the tree, and
# under the names the wheel gives them.
if ! where=$(cd "$scratch" && "$py" -W ignore -c '
import quorvane, quorvane_tools._native as native
print(quorvane.__file__)
print(native.__file__)' 2>"$logs/$leg-import.log"); then
    echo "the installed modules do not import:"
    explain_failure "$logs/$leg-import.log"
    exit 1
fi
for module in $where; do
    case $module in
        "$venv"/*.cpython-313t-"$I686_TRIPLET".so) step "module: $module" ;;
        *) echo "imported $module, not a .cpython-313t-$I686_TRIPLET.so from $venv"; exit 1 ;;
    esac
done
numpy_version=$(cd "$scratch" && "$py" -c 'import numpy; print(numpy.__version__)')
step "NumPy $numpy_version"
printf 'CPython %s free-threaded, i686 musl, NumPy %s, the musllinux_1_2_i686 wheel\n' \
    "$version" "$numpy_version" >"$scratch/$leg.about"

# Helpers the tests compile are built for the target too.
export QUORVANE_TEST_CXX=$I686_CXX

run_pytest() {
    local report=$1 rc=0
    (cd "$scratch" && "$py" -m pytest -ra --junitxml="$scratch/$report.xml" \
        "${pytest_args[@]}") || rc=$?
    case $rc in
        0) return 0 ;;
        5) echo "leg $leg: no tests were collected"; return 1 ;;
        *) return 1 ;;
    esac
}

status=0
step "pytest"
run_pytest "$leg" || status=1
# Importing the module turns the GIL on unless PYTHON_GIL=0 keeps it off.
step "pytest with PYTHON_GIL=0"
PYTHON_GIL=0 run_pytest "$leg-nogil" || status=1
exit $status

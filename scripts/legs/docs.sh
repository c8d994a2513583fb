#!/usr/bin/env bash
# Special leg "docs": the documentation site built in strict mode
# (mkdocs.yml; a broken link or anchor, a page left out of the navigation or
# a reference page that cannot be made from the stub fails it). The code
# blocks of the pages run on every leg, in tests/test_docs_examples.py; this
# leg builds no module and runs no pytest.
#
#   bash scripts/legs/docs.sh SCRATCH [pytest args...]
#
# Run by scripts/test.sh (see the contract for special legs at its top);
# standalone too: bash scripts/legs/docs.sh "$(mktemp -d)"
# Its venv is .venvs/docs, made with the machine's python3 (any CPython from
# 3.11: the site's hooks read TOML with tomllib); the site goes to
# SCRATCH/site, the report to SCRATCH/docs.xml with the build as its one test. The pytest arguments are ignored.
set -uo pipefail

repo=${QUORVANE_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=../leg-lib.sh
. "$repo/scripts/leg-lib.sh"

if (($# < 1)); then
    echo "usage: scripts/legs/docs.sh SCRATCH [pytest args...]" >&2
    exit 2
fi
scratch=$1
logs=${QUORVANE_LOGS:-$repo/.venvs/logs}
mkdir -p "$logs"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1 PIP_ROOT_USER_ACTION=ignore
export PIP_PROGRESS_BAR=off
export NO_MKDOCS_2_WARNING=1

# The generator and its theme, pinned: a new release may warn about what
# this one accepts, and strict mode turns warnings into failures.
REQUIREMENTS=(mkdocs==1.6.1 mkdocs-material==9.8.2)

t0=$SECONDS
step() { printf -- '--- [%4ds] %s\n' $((SECONDS - t0)) "$*"; }
fail() { printf 'leg docs: %s\n' "$*"; exit 1; }

base=${QUORVANE_PYTHON_DOCS:-$(command -v python3)} || fail "no python3 on PATH"
version=$("$base" -c 'import sys; print(sys.version.split()[0])') || fail "$base does not run"
"$base" -c 'import sys; sys.exit(sys.version_info < (3, 11))' ||
    fail "$base is CPython $version; the site's hooks need 3.11 or later (set QUORVANE_PYTHON_DOCS)"
step "interpreter: $base (CPython $version)"

venv=$repo/.venvs/docs
py=$venv/bin/python
stamp=$venv/.quorvane-base
if ! [[ -x $py && -f $stamp && $(cat "$stamp") == "$base ${REQUIREMENTS[*]}" ]]; then
    step "creating $venv with ${REQUIREMENTS[*]}"
    rm -rf "$venv"
    quietly "$logs/docs-venv.log" "$base" -m venv "$venv" || exit 1
    quietly "$logs/docs-pip.log" "$py" -m pip install -q --only-binary=:all: "${REQUIREMENTS[@]}" \
        || exit 1
    printf '%s\n' "$base ${REQUIREMENTS[*]}" >"$stamp"
fi
mkdocs_version=$("$py" -c 'import importlib.metadata as m; print(m.version("mkdocs"))')
material_version=$("$py" -c 'import importlib.metadata as m; print(m.version("mkdocs-material"))')
printf 'CPython %s, mkdocs %s, mkdocs-material %s: the site in strict mode\n' \
    "$version" "$mkdocs_version" "$material_version" >"$scratch/docs.about"

step "mkdocs build --strict"
build_log=$logs/docs-build.log
rc=0
(cd "$repo" && "$py" -m mkdocs build --strict --clean -d "$scratch/site") >"$build_log" 2>&1 || rc=$?
pages=$(find "$scratch/site" -name index.html 2>/dev/null | wc -l)

# The report: the build is one test, its warnings the failure's message.
escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }
{
    printf '<?xml version="1.0" encoding="utf-8"?>\n<testsuites>\n'
    if ((rc == 0)); then
        printf '<testsuite name="docs" tests="1" failures="0" errors="0" skipped="0">\n'
        printf '<testcase classname="docs" name="mkdocs build --strict"/>\n'
    else
        printf '<testsuite name="docs" tests="1" failures="1" errors="0" skipped="0">\n'
        printf '<testcase classname="docs" name="mkdocs build --strict"><failure message="the site does not build in strict mode">'
        grep -E 'WARNING|ERROR|Error|Aborted' "$build_log" | head -n 40 | escape
        printf '</failure></testcase>\n'
    fi
    printf '</testsuite>\n</testsuites>\n'
} >"$scratch/docs.xml"

if ((rc != 0)); then
    echo "the site does not build in strict mode:"
    explain_failure "$build_log"
    exit 1
fi
step "built $pages pages into $scratch/site"

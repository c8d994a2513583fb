"""The row kernels of quorvane-core/include/quorvane/panel.hpp (time-major
blocks, one source compiled per instruction set) against the one-series
kernels, bit for bit, through the C++ harness tests/harness/panel_rows_check.cpp:
built here with the project's flags the way panel.cmake builds the core, then
run under each variant (QUORVANE_TOOLS_VARIANT) and under all of them.

QUORVANE_HARNESS_CACHE, when set, names a directory where the program is kept
under a digest of everything it is made from (the compiler and its version,
the flags, every source and header): the test command's legs that share a
compiler build it once."""

import hashlib
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import build_flags, cxx_command, run_python

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORE = os.path.join(ROOT, "quorvane-core")
PANEL = os.path.join(CORE, "src", "panel")
HARNESS = os.path.join(ROOT, "tests", "harness", "panel_rows_check.cpp")
# Compiled once per variant, as panel.cmake does: every *_rows.cpp.
ROW_KERNELS = sorted(name for name in os.listdir(PANEL) if name.endswith("_rows.cpp")) \
    if os.path.isdir(PANEL) else []
# The variants beyond the baseline and their flags, as in panel.cmake.
WIDER = {"avx2": ["-mavx2"], "avx512": ["-mavx512f"]}


def compiles(compiler, source, flags, folder):
    path = folder / "probe.cpp"
    path.write_text(source)
    result = subprocess.run([*compiler, *flags, "-c", str(path), "-o", str(folder / "probe.o")],
                            capture_output=True, text=True, timeout=300)
    return result.returncode == 0


@pytest.fixture(scope="module")
def harness(tmp_path_factory):
    """The harness program and the variants it was built with."""
    if not all(map(os.path.exists, [HARNESS, PANEL, os.path.join(ROOT, "cxx-flags.txt")])):
        pytest.skip("needs the source tree")
    compiler = cxx_command()
    if compiler is None:
        pytest.skip("no C++ compiler (g++) found")
    folder = tmp_path_factory.mktemp("panel_rows")
    # The headers the build derives from the tables (the list of quorvane's
    # four among them), made here as CMake makes them.
    generated = folder / "generated"
    companion = os.path.join(ROOT, "companion")
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "table.py"),
                    os.path.join(companion, "table.toml"), str(generated),
                    os.path.join(companion, "native.pyi.in")],
                   check=True, timeout=300)
    flags = [*build_flags("language", "warnings", "werror", "floating-point"), "-O2",
             "-Wno-psabi", "-I" + os.path.join(CORE, "include"), "-I" + str(generated)]
    x86_32 = "#if !defined(__i386__)\n#error not 32-bit x86\n#endif\n"
    if compiles(compiler, x86_32, flags, folder):
        flags += build_flags("x86-32")
    x86 = "#if !defined(__x86_64__) && !defined(__i386__)\n#error not x86\n#endif\n"
    variants = {"baseline": []}
    if compiles(compiler, x86, flags, folder):
        variants |= {name: extra for name, extra in WIDER.items()
                     if compiles(compiler, "int f() { return 0; }\n", [*flags, *extra], folder)}

    cache = os.environ.get("QUORVANE_HARNESS_CACHE")
    if cache:
        cached = os.path.join(cache, "panel_rows_check-" + digest(compiler, flags, variants, generated))
        if os.path.exists(cached):
            return cached, sorted(variants)

    jobs = []
    for source in sorted(os.listdir(os.path.join(CORE, "src"))):
        if source.endswith(".cpp"):
            jobs.append((os.path.join(CORE, "src", source), []))
    dispatch = [f"-DQUORVANE_PANEL_{name.upper()}" for name in variants if name != "baseline"]
    for source in sorted(os.listdir(PANEL)):
        if source.endswith(".cpp") and source not in ROW_KERNELS:
            jobs.append((os.path.join(PANEL, source), dispatch if source == "dispatch.cpp" else []))
    for name, extra in variants.items():
        for source in ROW_KERNELS:
            jobs.append((os.path.join(PANEL, source), [f"-DQUORVANE_ISA={name}", *extra]))
    jobs.append((HARNESS, []))

    def build(numbered):
        number, (source, extra) = numbered
        target = folder / f"{number}_{os.path.basename(source)}.o"
        result = subprocess.run([*compiler, *flags, *extra, "-c", source, "-o", str(target)],
                                capture_output=True, text=True, timeout=600)
        assert result.returncode == 0, f"{source} {extra}:\n{result.stderr}"
        return str(target)

    with ThreadPoolExecutor(max_workers=2) as pool:
        objects = list(pool.map(build, enumerate(jobs)))
    program = folder / "panel_rows_check"
    result = subprocess.run([*compiler, *objects, "-o", str(program), "-pthread"],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    if cache:
        os.makedirs(cache, exist_ok=True)
        # Another leg may be building the same program: each writes its own
        # file and renames it into place.
        staged = f"{cached}.{os.getpid()}"
        with open(program, "rb") as built, open(staged, "wb") as copy:
            copy.write(built.read())
        os.chmod(staged, 0o755)
        os.replace(staged, cached)
        return cached, sorted(variants)
    return str(program), sorted(variants)


def digest(compiler, flags, variants, generated):
    """A digest of what the harness is made from."""
    version = subprocess.run([*compiler, "--version"], capture_output=True, text=True,
                             timeout=60).stdout
    # The generated headers' folder is another each time: their text counts.
    fixed = [flag for flag in flags if flag != "-I" + str(generated)]
    made = hashlib.sha256(json.dumps([compiler, version, fixed, variants]).encode())
    for top in (CORE, os.path.dirname(HARNESS), str(generated)):
        for folder, _, names in sorted(os.walk(top)):
            for name in sorted(names):
                path = os.path.join(folder, name)
                made.update(os.path.relpath(path, top).encode() + b"\0")
                with open(path, "rb") as file:
                    made.update(file.read())
    return made.hexdigest()[:24]


def run(program, variant=None, *arguments):
    env = {key: value for key, value in os.environ.items() if key != "QUORVANE_TOOLS_VARIANT"}
    if variant is not None:
        env["QUORVANE_TOOLS_VARIANT"] = variant
    return subprocess.run([program, *arguments], capture_output=True, text=True, timeout=600,
                          env=env)


@pytest.mark.parametrize("variant", ["baseline", "avx2", "avx512"])
def test_every_column_of_each_variant_is_its_one_series_kernel(harness, variant):
    program, built = harness
    if variant not in built:
        pytest.skip(f"{variant} is not built for this target or compiler")
    result = run(program, variant)
    if result.returncode == 2:
        pytest.skip(f"this processor does not run {variant}")
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"variant {variant}: every column" in result.stdout


def test_without_a_forced_variant_every_supported_one_is_checked(harness):
    program, _ = harness
    result = run(program)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "variant baseline: every column" in result.stdout


def first_choice(program, forced):
    first_line = run(program, forced, "--choice").stdout.splitlines()[0]
    in_use, _, supported = first_line.removeprefix("in use first: ").partition("; supported: ")
    return in_use, supported.split()


@pytest.mark.parametrize("forced", [None, "no-such-variant", "AVX2"])
def test_the_first_call_uses_avx2_where_it_runs_unless_another_is_forced(harness, forced):
    program, _ = harness
    in_use, supported = first_choice(program, forced)
    assert supported[0] == "baseline"
    assert in_use == ("avx2" if "avx2" in supported else "baseline")


def test_a_forced_variant_is_the_first_calls_choice(harness):
    program, _ = harness
    _, supported = first_choice(program, None)
    for name in supported:
        assert first_choice(program, name)[0] == name


@pytest.mark.parametrize("forced", ["no-such-variant", "AVX2", ""])
def test_the_module_refuses_a_variant_this_processor_does_not_run(forced):
    result = run_python("import quorvane_tools._native",
                        env={"QUORVANE_TOOLS_VARIANT": forced})
    assert result.returncode != 0
    assert f"QUORVANE_TOOLS_VARIANT='{forced}' names no variant this processor runs" in result.stderr
    assert "it runs: baseline" in result.stderr

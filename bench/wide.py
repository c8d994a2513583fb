"""Every panel function over a universe held wide, against the memory's floor,
side by side in one run: every row of quorvane_tools' table, quorvane's
four included (nothing here names one), with its usual parameters.

    python bench/wide.py --floor LIBFLOOR.so [--symbols 2000] [--length 2500]
                         [--rounds 9] [--only sma,rsi] [--fragment FRAGMENT.md]

For each function, over the same arrays (time down the rows, a column per
symbol, C order, the caller's outputs):

- wide, 1 thread and 2 threads (axis=0);
- grouped, 1 thread: the same values, each symbol's bars end to end in one
  column, with offsets;
- the one-pass floor: floor_pass of bench/floor.cpp, one loop that reads as
  many arrays as the call and writes as many, and does nothing else; with
  ordinary stores and with stores that bypass the cache, the faster of the
  two;
- the copy-scaled floor: numpy.copyto of one array into another, times
  (arrays read + arrays written) / 2;
- in cache: the same call, wide and grouped, on a block of 128 symbols
  small enough that its arrays stay in the L2 cache, per value. Where that alone takes more than
  the target's times the floor's time per value, computing the steps (their
  arithmetic and the sweep's own work), not memory, bounds the call: the
  last column says "compute". Otherwise it says whether the call is within
  its target: 1.15 times the one-pass floor for quorvane's four, 1.3 for
  the others.

Each round runs every way once, in turns; a cell is the best over the rounds
(the machine may be shared, and the best run is the one least disturbed).
"""

from __future__ import annotations

import os

# NumPy's BLAS threads, left spinning after a call, would take a core from
# the two-thread measurement; nothing here calls BLAS.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse
import ctypes
import platform
import time
import tomllib
from dataclasses import dataclass
from typing import Callable

import numpy as np

import quorvane_tools
from quorvane_tools import _native, panel

from common import TABLE, markdown_table, write_fragment

CACHE_BYTES = 1_500_000  # the in-cache block's arrays, together
CACHE_SYMBOLS = 128
FOUR_TARGET, TARGET = 1.15, 1.3  # wide ÷ one-pass floor, where memory bounds the call


@dataclass
class Function:
    name: str
    params: tuple
    inputs: list[str]
    outputs: int
    target: float


def functions(only: set[str]) -> list[Function]:
    """Every row of the table, quorvane's four first, with its usual
    parameters."""
    with open(TABLE, "rb") as file:
        table = tomllib.load(file)
    rows = sorted(table.items(), key=lambda item: not item[1].get("quorvane", False))
    return [Function(name, tuple(row["tests"]["usual"]), list(row["inputs"]), len(row["outputs"]),
                     FOUR_TARGET if row.get("quorvane", False) else TARGET)
            for name, row in rows if not only or name in only]


def market(rng: np.random.Generator, shape: tuple[int, int]) -> dict[str, np.ndarray]:
    close = 100.0 + rng.normal(0, 1, shape).cumsum(axis=0)
    spread = np.abs(rng.normal(0, 0.5, shape))
    return {"data": close, "close": close, "series0": close,
            "series1": 100.0 + rng.normal(0, 1, shape).cumsum(axis=0),
            "open": close + rng.normal(0, 0.3, shape), "high": close + spread,
            "low": close - spread,
            "volume": rng.integers(1, 1000, shape).astype(np.float64)}


def load_floor(path: str) -> Callable[[list[np.ndarray], list[np.ndarray], bool],
                                        Callable[[], object]]:
    """floor_pass of the built floor: a maker of its timed call over given
    arrays, with streamed stores or not."""
    lib = ctypes.CDLL(path)
    floor_pass = lib.floor_pass
    floor_pass.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                           ctypes.c_size_t, ctypes.c_int]
    floor_pass.restype = ctypes.c_int

    def run(ins: list[np.ndarray], outs: list[np.ndarray], streaming: bool) -> Callable[[], None]:
        read = (ctypes.c_void_p * len(ins))(*[a.ctypes.data for a in ins])
        written = (ctypes.c_void_p * len(outs))(*[a.ctypes.data for a in outs])
        n = ins[0].size
        if floor_pass(read, len(ins), written, len(outs), n, int(streaming)) != 0:
            raise ValueError(f"no floor for {len(ins)} arrays read and {len(outs)} written")
        return lambda: floor_pass(read, len(ins), written, len(outs), n, int(streaming))

    return run


def best_of_rounds(ways: dict[str, Callable[[], object]], rounds: int) -> dict[str, float]:
    best = {name: float("inf") for name in ways}
    for _ in range(rounds):
        for name, run in ways.items():
            start = time.perf_counter()
            run()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def per_call(run: Callable[[], object], calls: int) -> Callable[[], None]:
    def many() -> None:
        for _ in range(calls):
            run()
    return many


def measure(f: Function, wide: dict[str, np.ndarray], small: dict[str, np.ndarray],
            floor: Callable, rounds: int) -> dict[str, float]:
    fn = getattr(panel, f.name)
    shape = wide["close"].shape
    length, symbols = shape
    ins = [np.ascontiguousarray(wide[r]) for r in f.inputs]
    outs = [np.empty(shape) for _ in range(f.outputs)]
    offsets = np.arange(0, length * symbols + 1, length, dtype=np.int64)
    flat_ins = [np.asfortranarray(a).ravel(order="F") for a in ins]
    flat_outs = [np.empty(length * symbols) for _ in range(f.outputs)]
    floor_ins = [np.empty(shape) for _ in ins]
    for a, b in zip(floor_ins, ins):
        np.copyto(a, b)
    floor_outs = [np.empty(shape) for _ in range(f.outputs)]
    copy_src, copy_dst = ins[0], np.empty(shape)
    cache_ins = [np.ascontiguousarray(small[r]) for r in f.inputs]
    cache_outs = [np.empty(cache_ins[0].shape) for _ in range(f.outputs)]
    cache_length, cache_symbols = cache_ins[0].shape
    cache_offsets = np.arange(0, cache_length * cache_symbols + 1, cache_length, dtype=np.int64)
    cache_flat_ins = [np.asfortranarray(a).ravel(order="F") for a in cache_ins]
    cache_flat_outs = [np.empty(a.size) for a in cache_ins[:1] for _ in range(f.outputs)]
    cache_calls = 20
    for a in outs + flat_outs + floor_outs + cache_outs + [copy_dst]:
        a.fill(0.0)  # every page touched before any timing
    ways = {
        "wide": lambda: fn(*f.params, *ins, *outs, threads=1),
        "wide2": lambda: fn(*f.params, *ins, *outs, threads=2),
        "grouped": lambda: fn(*f.params, *flat_ins, *flat_outs, offsets=offsets, threads=1),
        "floor": floor(floor_ins, floor_outs, False),
        "floor_nt": floor(floor_ins, floor_outs, True),
        "copy": lambda: np.copyto(copy_dst, copy_src),
        "cache": per_call(lambda: fn(*f.params, *cache_ins, *cache_outs, threads=1),
                          cache_calls),
        "cache_grouped": per_call(lambda: fn(*f.params, *cache_flat_ins, *cache_flat_outs,
                                             offsets=cache_offsets, threads=1), cache_calls),
    }
    times = best_of_rounds(ways, rounds)
    values = length * symbols
    return {
        "wide": times["wide"], "wide2": times["wide2"], "grouped": times["grouped"],
        "floor": min(times["floor"], times["floor_nt"]),
        "streams": times["floor_nt"] < times["floor"],
        "copy": times["copy"] * (len(ins) + f.outputs) / 2,
        "cache_ns": times["cache"] / cache_calls / cache_ins[0].size * 1e9,
        "cache_grouped_ns": times["cache_grouped"] / cache_calls / cache_ins[0].size * 1e9,
        "floor_ns": min(times["floor"], times["floor_nt"]) / values * 1e9,
    }


def ms(seconds: float) -> str:
    return f"{seconds * 1e3:.1f}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--floor", required=True, help="bench/floor.cpp, built")
    parser.add_argument("--symbols", type=int, default=2_000)
    parser.add_argument("--length", type=int, default=2_500)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--only", default="")
    parser.add_argument("--fragment")
    args = parser.parse_args()
    floor = load_floor(args.floor)
    rng = np.random.default_rng(1)
    wide = market(rng, (args.length, args.symbols))
    rows = []
    for f in functions(set(filter(None, args.only.split(",")))):
        per_array = CACHE_BYTES // (8 * (len(f.inputs) + f.outputs))
        small = market(np.random.default_rng(2), (per_array // CACHE_SYMBOLS, CACHE_SYMBOLS))
        m = measure(f, wide, small, floor, args.rounds)
        one_pass = m["wide"] / m["floor"]
        bound = m["cache_ns"] > f.target * m["floor_ns"]
        verdict = "compute" if bound else ("within" if one_pass <= f.target else "over")
        line = [f.name, f"{len(f.inputs)} + {f.outputs}", ms(m["wide"]), ms(m["floor"])
                + (" (nt)" if m["streams"] else ""), f"{one_pass:.2f}×",
                f"{m['wide'] / m['copy']:.2f}×", f"{m['wide'] / m['wide2']:.2f}×",
                f"{m['grouped'] / m['floor']:.2f}×",
                f"{m['cache_ns']:.2f} / {m['cache_grouped_ns']:.2f} / {m['floor_ns']:.2f}",
                verdict]
        rows.append(line)
        print("  ".join(line), flush=True)
    table = markdown_table(
        ["function", "read + written", "wide, 1 thread (ms)", "one-pass floor (ms)",
         "÷ one-pass floor", "÷ copy-scaled floor", "2 threads ÷ 1 (speed-up)",
         "grouped ÷ floor", "ns a value: wide in cache / grouped in cache / floor", "verdict"],
        rows)
    machine = (f"{platform.machine()}, {os.cpu_count()} cores, Python {platform.python_version()}, "
               f"NumPy {np.__version__}, quorvane {quorvane_tools.__version__}, row kernels "
               f"{_native._variant()}")
    text = (f"### Wide against the memory's floor ({args.length:,} bars × {args.symbols:,} "
            f"symbols, best of {args.rounds})\n\n{machine}\n\n{table}")
    print()
    write_fragment(args.fragment, text)


if __name__ == "__main__":
    main()

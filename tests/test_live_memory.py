"""Sizes a caller gives a book (symbols, an index's length, the windows of a
snapshot, the rows of extend): storage beyond the machine's physical memory
is a MemoryError before any of it is allocated (with memory overcommitted the
allocation could succeed and the process be killed later), a count no size
can hold an OverflowError or ValueError, and an allocation that fails below
that bound a MemoryError too, with the book as it was.

Each case runs in a fresh interpreter: a failure could end the process. The
allocator there gives null rather than end it (the sanitizer's is told so);
the cases below the bound make allocations fail: under the sanitizer those
over a largest size, elsewhere those beyond a limit of the address space."""

import os
import sys

import pytest

from conftest import run_python

TESTS = os.path.dirname(os.path.abspath(__file__))
PHYSICAL = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
# What a book may take: the physical memory, within the address space.
BOUND = min(PHYSICAL, sys.maxsize)
WIDE = sys.maxsize > 2**32
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
# Below the bound, allocations past this many MiB fail.
LIMIT_MB = 64

PRELUDE = """
import math, os, resource, sys
sys.path.insert(0, %r)
import numpy as np
from quorvane_tools import live
import live_bytes

def refused(call, error=MemoryError):
    try:
        call()
    except error:
        return
    raise AssertionError(f"{call} gave no {error.__name__}")

def limit_address_space(megabytes):
    with open("/proc/self/statm") as statm:
        in_use = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (in_use + megabytes * 2**20, resource.RLIM_INFINITY))

def window_book(make, period, symbols):
    # A snapshot of a book of `symbols` whose first symbol's window is full:
    # the book's window rows take period * symbols values.
    full = make(period)
    full.extend(np.zeros(period))
    fresh = make(period).to_bytes()
    kind = live_bytes.decode(fresh)[0]
    return live_bytes.book(kind, fresh, [full.to_bytes()] + [fresh] * (symbols - 1))
""" % TESTS


def run_case(code, limited=False):
    env = {}
    if SANITIZED:
        options = os.environ.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1"
        if limited:
            options += f":max_allocation_size_mb={LIMIT_MB}"
        env["ASAN_OPTIONS"] = options
    elif limited:
        code = code.replace("# LIMIT", f"limit_address_space({LIMIT_MB})")
        code = code.replace("# UNLIMIT", "resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)")
    result = run_python(PRELUDE + code, env=env)
    assert result.returncode == 0 and result.stdout.strip().endswith("done"), \
        f"status {result.returncode}\n{result.stdout}\n{result.stderr}"


def window_sizes():
    """(period, symbols) of a snapshot whose window rows need twice the bound,
    in about the fewest bytes (a value of the window against a fresh symbol)."""
    cells = 2 * BOUND // 8
    symbols = int((cells / 9) ** 0.5) + 1
    return cells // symbols + 1, symbols


BEYOND = {
    "symbols": """
for make in (live.Sma, live.Ema, live.Atr, lambda *p, symbols: live.Macd(1, 2, 1, symbols=symbols)):
    for symbols in SYMBOL_COUNTS:
        refused(lambda: make(3, symbols=symbols))
for symbols in (2**63, 2**64, 10**30):
    refused(lambda: live.Ema(3, symbols=symbols), OverflowError)
refused(lambda: live.Ema(3, symbols=-1), ValueError)
""",
    "index length": """
for book in (live.Sma(3, symbols=4), live.Macd(1, 2, 1, symbols=4), live.Atr(3, symbols=4)):
    before = book.copy()
    row = np.broadcast_to(1.0, (LENGTH,))
    index = np.broadcast_to(np.int64(0), (LENGTH,))
    rows = (row,) * (3 if isinstance(book, live.AtrBook) else 1)
    refused(lambda: book.update(*rows, index=index))
    refused(lambda: book.peek(*rows, index=index))
    assert book == before
""",
    "extend rows": """
book = live.Ema(3, symbols=2)
refused(lambda: book.extend(np.broadcast_to(1.0, (LENGTH, 2))))
assert book == live.Ema(3, symbols=2)
""",
    "snapshot windows": """
for make in (live.Sma, lambda period: live.Macd(1, period, 1)):
    raw = window_book(make, PERIOD, WINDOW_SYMBOLS)
    target = live.Sma(3, symbols=2) if make is live.Sma else live.Macd(1, 3, 1, symbols=2)
    before = target.copy()
    refused(lambda: type(target).from_bytes(raw))
    refused(lambda: target.__setstate__(raw))
    assert target == before
""",
}


@pytest.mark.parametrize("case", BEYOND)
def test_storage_beyond_the_machine_is_refused_before_it_is_allocated(case):
    if not WIDE and case in ("index length", "extend rows"):
        # NumPy refuses a view of more than 2**31 bytes there, and anything it
        # can make is within the bound.
        pytest.skip("a 32-bit NumPy makes no array whose book storage is beyond the bound")
    period, symbols = window_sizes()
    code = BEYOND[case].replace("SYMBOL_COUNTS", f"({2**40}, {2**62})" if WIDE else f"({2**31 - 1},)")
    code = code.replace("LENGTH", str(2**40 if WIDE else 2**29))
    code = code.replace("PERIOD", str(period)).replace("WINDOW_SYMBOLS", str(symbols))
    run_case(code + "print('done')\n")


BELOW = {
    "symbols": """
# LIMIT
refused(lambda: live.Ema(3, symbols=2**25))
refused(lambda: live.Macd(1, 2, 1, symbols=2**24))
""",
    "index length": """
book = live.Ema(3, symbols=4)
# LIMIT
refused(lambda: book.update(np.broadcast_to(1.0, (2**26,)), index=np.broadcast_to(np.int64(0), (2**26,))))
assert book == live.Ema(3, symbols=4)
""",
    "window rows while updating": """
book = live.Sma(10**6, symbols=2**18)
row = np.ones(2**18)
# LIMIT
for moved in range(1000):
    try:
        book.update(row)
    except MemoryError:
        break
else:
    raise AssertionError("the window rows never ran out of memory")
# UNLIMIT
assert book.count.tolist() == [moved] * 2**18
""",
    "snapshot windows": """
raw = window_book(live.Sma, 2**13, 2**13)
target = live.Sma(3, symbols=2)
# LIMIT
refused(lambda: live.SmaBook.from_bytes(raw))
refused(lambda: target.__setstate__(raw))
assert target == live.Sma(3, symbols=2)
""",
}
if not SANITIZED:
    # The sanitizer's allocator bounds one allocation, not the total: a copy's
    # allocations are as large as the book's own.
    BELOW["copies"] = """
book = live.Ema(3, symbols=2**22)
# LIMIT
refused(lambda: book.copy())
refused(lambda: book.count)
refused(lambda: repr(book))
assert book.symbols == 2**22
"""


@pytest.mark.parametrize("case", BELOW)
def test_an_allocation_that_fails_below_the_bound_is_a_memory_error(case):
    run_case(BELOW[case] + "print('done')\n", limited=True)

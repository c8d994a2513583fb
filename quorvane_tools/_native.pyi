# Types of the native module of quorvane_tools.
from typing import SupportsIndex

import numpy as np
from numpy.typing import NDArray

_F64 = NDArray[np.float64]
_I64 = NDArray[np.int64] | NDArray[np.int32]

def sma(period: SupportsIndex, data: _F64, output: _F64 | None = None, *,
        axis: SupportsIndex = 0, offsets: _I64 | None = None,
        threads: SupportsIndex | None = None) -> _F64: ...
def ema(period: SupportsIndex, data: _F64, output: _F64 | None = None, *,
        axis: SupportsIndex = 0, offsets: _I64 | None = None,
        threads: SupportsIndex | None = None) -> _F64: ...
def macd(fast_period: SupportsIndex, slow_period: SupportsIndex, signal_period: SupportsIndex,
         data: _F64, macd_output: _F64 | None = None, signal_output: _F64 | None = None,
         hist_output: _F64 | None = None, *, axis: SupportsIndex = 0,
         offsets: _I64 | None = None,
         threads: SupportsIndex | None = None) -> tuple[_F64, _F64, _F64]: ...
def atr(period: SupportsIndex, high: _F64, low: _F64, close: _F64, output: _F64 | None = None,
        *, axis: SupportsIndex = 0, offsets: _I64 | None = None,
        threads: SupportsIndex | None = None) -> _F64: ...
def _variants() -> tuple[str, ...]: ...
def _variant() -> str: ...
def _use_variant(name: str, /) -> None: ...

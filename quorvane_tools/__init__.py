"""Companions of quorvane: many series in one call (``quorvane_tools.panel``),
indicator state for live feeds (``quorvane_tools.live``), and front-ends for
frames over them: ``import quorvane_tools.pandas`` registers the accessor
``qv`` on pandas DataFrame and Series, ``import quorvane_tools.polars`` the
namespace ``qv`` on polars expressions, Series, DataFrames and LazyFrames
(neither is imported here: pandas and polars are not dependencies).

Every result is bit for bit what the quorvane function gives for that series
alone.
"""

from importlib import metadata as _metadata

try:
    __version__ = _metadata.version("quorvane")
except _metadata.PackageNotFoundError:  # installed without pip (CMake alone): the build's
    from quorvane_tools._version import VERSION as __version__

__all__ = ["panel", "live"]

"""Companions of quorvane: many series in one call (``quorvane_tools.panel``),
indicator state for live feeds (``quorvane_tools.live``).

Every result is bit for bit what the quorvane function gives for that series
alone.
"""

__all__ = ["panel", "live"]

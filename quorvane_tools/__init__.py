"""Companions of quorvane: many series in one call (``quorvane_tools.panel``).

Every result is bit for bit what the quorvane function gives for that series
alone.
"""

__all__ = ["panel"]

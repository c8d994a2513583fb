// Books: one indicator's state for many symbols, stored column-wise (one
// array per state member, symbol s at index s), moved one row (one bar per
// symbol) at a time. A row runs in vector lanes across the symbols where
// every lane's state allows it, the scalar step of steps/*.hpp for the
// lanes in rare states (seeking, seeding, NaN, a window not yet full), so
// that every symbol gets bit for bit what the one-series step gives.
//
// Each of quorvane's four declares its columns, <Name>Columns, and its row,
// <name>_book_row, in quorvane/<name>/book.hpp, included here. A row:
// values (and outputs) contiguous, `symbols` of each; `commit` false leaves
// the book as it is (peek). No allocation; the ring rows the row writes
// exist (min(capacity, count + 1) rows for every count).
//
// A book with a ring holds each symbol's last `capacity` values: row r of
// the ring (values r * symbols .. r * symbols + symbols - 1) holds the value
// of the bar count % capacity == r. `rows` of them are allocated (count <
// capacity for every symbol reads only rows below count). `uniform`: every
// symbol has seen the same number of bars (the vector path of a book with a
// ring needs a common ring row).
#pragma once

#include "quorvane/four/book.hpp"

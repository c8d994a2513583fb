// One symbol of a book (quorvane/book.hpp) moved one bar by the scalar step
// of its indicator: the rare lanes of a row, and the rows that update a
// subset of the symbols. The bar count is the caller's to advance (after
// the whole row); `commit` false leaves the book as it is.
//
// Each of quorvane's four has its own, steps::<name>_book_one, in
// quorvane/<name>/book_step.hpp, included here.
#pragma once

#include "quorvane/book.hpp"
#include "quorvane/four/book_step.hpp"

// The calling thread detached from the interpreter for an object's lifetime.
#pragma once

#include "python.hpp"

namespace quorvane {

class Detached {
public:
    Detached() : state_(PyEval_SaveThread()) {}
    ~Detached() { PyEval_RestoreThread(state_); }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace quorvane

// The worker threads that split a many-series call: started on first use,
// kept for the life of the process, shared by every call. Nothing here
// touches Python: callers run it detached from the interpreter.
#pragma once

#include <cstddef>

namespace quorvane::tools {

// The most threads one call uses, the caller's included.
inline constexpr std::size_t max_threads = 64;

// The processors this process may run on (at least 1), read once.
std::size_t available_cores();

// A job of `parts` independent pieces: run(part) for each part in
// [0, parts), on up to `threads` threads, the calling thread included;
// returns once every part has run. Parts may run in any order and at the
// same time. When the workers are busy with another call's job, the caller
// runs all its parts itself: results never depend on the threads used.
// Allocates only while the pool grows to a size it has not had before.
class Job {
public:
    virtual void run(std::size_t part) const = 0;

protected:
    ~Job() = default;
};
void run_parts(const Job& job, std::size_t parts, std::size_t threads);

}  // namespace quorvane::tools

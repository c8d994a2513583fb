/*
 * Finds the machine's physical memory once, through sysconf, and caps it at PTRDIFF_MAX.
 * within_memory compares count × width + besides with that amount, and refuses any product or sum
 * that overflows.
 */
#include "live_memory.hpp"

#include <unistd.h>

namespace quorvane::tools::live {

std::size_t physical_memory() {
    // The lambda runs once, on the first call, and C++ makes that initialisation happen once
    // across threads.
    static const std::size_t bytes = [] {
        constexpr std::uint64_t largest = PTRDIFF_MAX;
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        std::uint64_t total = 0;
        // An unknown page count (sysconf gives -1) or an overflow falls back to the cap. For
        // example, pages = -1 gives PTRDIFF_MAX, so no size is refused for lack of a count.
        if (pages <= 0 || page <= 0 ||
            __builtin_mul_overflow(static_cast<std::uint64_t>(pages),
                                   static_cast<std::uint64_t>(page), &total) ||
            total > largest) {
            return static_cast<std::size_t>(largest);
        }
        return static_cast<std::size_t>(total);
    }();
    return bytes;
}

bool within_memory(std::uint64_t count, std::uint64_t width, std::uint64_t besides) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, width, &bytes)) return false;
    if (__builtin_add_overflow(bytes, besides, &bytes)) return false;
    return bytes <= physical_memory();
}

}  // namespace quorvane::tools::live

// Recycles the registry's tables and view sets, so that once a process
// has seen its usual number of borrows, borrowing allocates nothing. It keeps
// at most kept_bytes of freed blocks and gives the rest back to the C
// library, so that memory taken by a peak of borrows is returned. Not
// thread-safe: the registry uses it under its lock only.
#pragma once

#include <array>
#include <cstddef>

namespace quorvane {

class BlockPool {
public:
    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    ~BlockPool();

    static constexpr std::size_t kept_bytes = 64 * 1024;

    void* allocate(std::size_t bytes);
    void deallocate(void* block, std::size_t bytes);

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    struct SizeClass {
        std::size_t bytes = 0;
        FreeBlock* head = nullptr;
    };
    SizeClass* find(std::size_t bytes, bool create);
    std::array<SizeClass, 12> classes_{};
    std::size_t kept_ = 0;  // bytes in the free lists
};

}  // namespace quorvane

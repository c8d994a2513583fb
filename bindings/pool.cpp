/*
 * Keeps freed blocks in per-size free lists that allocate pops for the same size; blocks past the
 * byte cap, or of a new size once every class is taken, are freed instead.
 */
#include "pool.hpp"

#include "memory.hpp"

#include <cstdlib>

namespace quorvane {

BlockPool::~BlockPool() {
    for (SizeClass& size_class : classes_) {
        while (FreeBlock* block = size_class.head) {
            size_class.head = block->next;
            std::free(block);
        }
    }
}

BlockPool::SizeClass* BlockPool::find(std::size_t bytes, bool create) {
    for (SizeClass& size_class : classes_) {
        if (size_class.bytes == bytes) return &size_class;
        // Classes are claimed in order, so the first unclaimed one ends the search.
        if (size_class.bytes == 0) {
            if (!create) return nullptr;
            size_class.bytes = bytes;
            return &size_class;
        }
    }
    return nullptr;
}

void* BlockPool::allocate(std::size_t bytes) {
    // Rounded up so a freed block can hold its link; deallocate rounds alike, so both look in the
    // same class.
    if (bytes < sizeof(FreeBlock)) bytes = sizeof(FreeBlock);
    if (SizeClass* size_class = find(bytes, false)) {
        if (FreeBlock* block = size_class->head) {
            size_class->head = block->next;
            kept_ -= bytes;
            return block;
        }
    }
    return allocate_or_abort(bytes);
}

void BlockPool::deallocate(void* block, std::size_t bytes) {
    if (bytes < sizeof(FreeBlock)) bytes = sizeof(FreeBlock);
    // kept_ never exceeds kept_bytes, so this cannot wrap; with 65000 bytes kept, a 1000-byte
    // block exceeds the remaining 536 and is freed.
    SizeClass* size_class = bytes <= kept_bytes - kept_ ? find(bytes, true) : nullptr;
    if (size_class == nullptr) {
        std::free(block);
        return;
    }
    auto* free_block = static_cast<FreeBlock*>(block);
    free_block->next = size_class->head;
    size_class->head = free_block;
    kept_ += bytes;
}

}  // namespace quorvane

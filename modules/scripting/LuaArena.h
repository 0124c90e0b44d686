#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// The memory of one Lua state, taken from the heap once when the state is made, so that a script running on the
// audio thread never reaches the heap. Blocks come in power-of-two sizes from 16 bytes; a freed block waits in its
// size's list for the next request of that size. When the arena is used up the request fails and Lua reports
// "not enough memory".
class LuaArena
{
public:
    explicit LuaArena (size_t bytes);

    // lua_Alloc.
    static void* Allocate (void* arena, void* block, size_t oldSize, size_t newSize);

    size_t Capacity() const { return capacity; }
    // Bytes handed out from the arena's untouched end so far.
    size_t Reached() const { return top; }

private:
    static constexpr size_t smallest = 16;
    static size_t ClassOf (size_t size);
    void* Take (size_t size);
    void Give (void* block, size_t size);

    struct FreeBlock
    {
        FreeBlock* next;
    };

    std::unique_ptr<std::byte[]> memory;
    size_t capacity;
    size_t top = 0;
    std::array<FreeBlock*, 64> freeLists {};
};

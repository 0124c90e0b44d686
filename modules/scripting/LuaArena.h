#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// The memory of one Lua state, taken from the heap once when the state is made, so that a script running on the
// audio thread never reaches the heap. A two-level segregated fit over the arena: free blocks wait in lists by size
// class (a power of two split into sixteen), a request takes the first block of the smallest class that surely fits
// and splits off the rest, and a freed block merges with its free neighbours at once, so that the arena does not crumble
// over a long session. A large request takes the end of its free block, the small ones its start, so that a list that
// keeps doubling (a table's array part, grown in place) grows down into the free room before it instead of needing
// room for its whole new size beside the small blocks the script keeps and lets go. Every operation takes constant time
// but a block's move as it grows. When no free block fits, the request fails and Lua reports "not enough memory".
class LuaArena
{
public:
    explicit LuaArena (size_t bytes);

    // lua_Alloc.
    static void* Allocate (void* arena, void* block, size_t oldSize, size_t newSize);

    size_t Capacity() const { return capacity; }
    // Bytes held by live blocks, their headers included.
    size_t Used() const { return used; }
    // The largest block a request could get now.
    size_t LargestFree() const;

private:
    static constexpr size_t alignment = 16;
    static constexpr int subdivisionBits = 4;
    static constexpr int subdivisions = 1 << subdivisionBits;
    // Sizes below this are kept in the first row's sixteen classes, one for each multiple of the alignment.
    static constexpr size_t smallLimit = (size_t) subdivisions * alignment;
    static constexpr int rows = 40;

    struct Block;
    struct Header
    {
        // The whole block's bytes, header included; the low bit set while it is free.
        size_t sizeAndFree;
        // The size of the block before it in the arena; 0 for the first.
        size_t previousSize;
    };
    static constexpr size_t headerBytes = sizeof (Header);
    static constexpr size_t smallestBlock = 2 * headerBytes;
    // Requests from this size on take the end of their free block.
    static constexpr size_t largeBlock = 64 * 1024;

    static void Classify (size_t size, int& row, int& column);
    Block* At (size_t offset) const;
    Block* Next (Block* block) const;
    Block* Previous (Block* block) const;
    void Link (Block* block);
    void Unlink (Block* block);
    // A free block of at least size bytes, unlinked; none when no class holds one.
    Block* Find (size_t size);
    // Cuts the block to size, freeing the rest when it is large enough to be a block.
    void Trim (Block* block, size_t size);
    // The end of a free block, size bytes of it, unlinked; its start, when large enough to be a block, stays free.
    Block* KeepEnd (Block* block, size_t size);
    void* Take (size_t bytes);
    void Give (void* payload);
    void* Resize (void* payload, size_t bytes);

    std::unique_ptr<std::byte[]> memory;
    std::byte* base;
    size_t capacity;
    size_t used = 0;
    uint64_t rowMap = 0;
    std::array<uint32_t, rows> columnMaps {};
    std::array<std::array<Block*, subdivisions>, rows> heads {};
};

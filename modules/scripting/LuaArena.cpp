/*
 * Serves a Lua allocator callback from one fixed buffer. Blocks lie end to end, each headed by its
 * size, a free bit and the size of the block before it, so both neighbours can be reached for
 * merging. Free blocks also hang in lists by size class, and two levels of bit maps show which
 * lists are non-empty, so Find needs no search. Take splits what it finds, Give merges what comes
 * back, and Resize tries the neighbours before it copies. Nothing here locks, so calls on one
 * arena must not overlap.
 */
#include "modules/scripting/LuaArena.h"

#include <algorithm>
#include <bit>
#include <cstring>

struct LuaArena::Block
{
    Header header;
    // While free.
    Block* nextFree;
    Block* previousFree;

    // Sizes count the header and must be even, which leaves the low bit for the flag: a free block
    // of 64 bytes stores 65.
    size_t Size() const { return header.sizeAndFree & ~(size_t) 1; }
    bool IsFree() const { return (header.sizeAndFree & 1) != 0; }
    void Set (size_t size, bool free) { header.sizeAndFree = size | (free ? 1 : 0); }
    void* Payload() { return reinterpret_cast<std::byte*> (this) + headerBytes; }
};

namespace
{
    size_t Aligned (size_t bytes, size_t alignment)
    {
        return (bytes + alignment - 1) & ~(alignment - 1);
    }
}

LuaArena::LuaArena (size_t bytes)
    : memory (new std::byte[bytes + alignment]),
      base (reinterpret_cast<std::byte*> (Aligned (reinterpret_cast<uintptr_t> (memory.get()), alignment))),
      capacity (bytes & ~(alignment - 1))
{
    // One free block, then a live block of no size that ends the arena, so that merging never runs past it.
    if (capacity < smallestBlock + headerBytes)
    {
        // With capacity 0, Take refuses any request of a byte or more.
        capacity = 0;
        return;
    }
    Block* whole = At (0);
    whole->Set (capacity - headerBytes, true);
    whole->header.previousSize = 0;
    Block* end = Next (whole);
    end->Set (0, false);
    end->header.previousSize = whole->Size();
    Link (whole);
}

void LuaArena::Classify (size_t size, int& row, int& column)
{
    if (size < smallLimit)
    {
        row = 0;
        column = (int) (size / alignment);
        return;
    }
    // Larger sizes get a row per power of two, cut into equal columns; the exclusive or drops the
    // leading bit. If subdivisionBits were 5 and subdivisions 32, a size of 1100 would have top
    // 10, 1100 >> 5 = 34 and so column 2.
    const int top = std::bit_width (size) - 1;
    column = (int) ((size >> (top - subdivisionBits)) ^ (size_t) subdivisions);
    row = top - (subdivisionBits + std::countr_zero (alignment)) + 1;
}

LuaArena::Block* LuaArena::At (size_t offset) const
{
    return reinterpret_cast<Block*> (base + offset);
}

LuaArena::Block* LuaArena::Next (Block* block) const
{
    return reinterpret_cast<Block*> (reinterpret_cast<std::byte*> (block) + block->Size());
}

LuaArena::Block* LuaArena::Previous (Block* block) const
{
    return block->header.previousSize == 0
               ? nullptr
               : reinterpret_cast<Block*> (reinterpret_cast<std::byte*> (block) - block->header.previousSize);
}

void LuaArena::Link (Block* block)
{
    int row = 0, column = 0;
    Classify (block->Size(), row, column);
    Block*& head = heads[(size_t) row][(size_t) column];
    block->nextFree = head;
    block->previousFree = nullptr;
    if (head != nullptr)
        head->previousFree = block;
    head = block;
    columnMaps[(size_t) row] |= 1u << column;
    rowMap |= (uint64_t) 1 << row;
}

// Must run before the block's size changes, as the size tells which list it is in. A null
// previousFree marks the head.
void LuaArena::Unlink (Block* block)
{
    int row = 0, column = 0;
    Classify (block->Size(), row, column);
    if (block->nextFree != nullptr)
        block->nextFree->previousFree = block->previousFree;
    if (block->previousFree != nullptr)
        block->previousFree->nextFree = block->nextFree;
    else
    {
        heads[(size_t) row][(size_t) column] = block->nextFree;
        if (block->nextFree == nullptr)
        {
            // Find takes a set bit to mean a non-empty list, so the bits go when the last block
            // does.
            columnMaps[(size_t) row] &= ~(1u << column);
            if (columnMaps[(size_t) row] == 0)
                rowMap &= ~((uint64_t) 1 << row);
        }
    }
}

LuaArena::Block* LuaArena::Find (size_t size)
{
    // The smallest class whose every block holds the size: the size rounded up to the next class boundary.
    if (size >= smallLimit)
        size += ((size_t) 1 << (std::bit_width (size) - 1 - subdivisionBits)) - 1;
    int row = 0, column = 0;
    Classify (size, row, column);
    if (row >= rows)
        return nullptr;
    uint32_t columns = columnMaps[(size_t) row] & (~0u << column);
    if (columns == 0)
    {
        // Whatever lies in a higher row is large enough, so the lowest set bit gives the tightest
        // class. The test avoids a shift by 64, which is undefined.
        const uint64_t higher = row + 1 < 64 ? rowMap & (~(uint64_t) 0 << (row + 1)) : 0;
        if (higher == 0)
            return nullptr;
        row = std::countr_zero (higher);
        columns = columnMaps[(size_t) row];
    }
    column = std::countr_zero (columns);
    Block* block = heads[(size_t) row][(size_t) column];
    Unlink (block);
    return block;
}

// Expects a live block already counted whole in used. The tail is set up as a live block so that
// Give can subtract and merge it: a block of 256 trimmed to 96 was counted as 256 and loses 160. A
// rest below smallestBlock stays with the block.
void LuaArena::Trim (Block* block, size_t size)
{
    const size_t rest = block->Size() - size;
    if (rest < smallestBlock)
        return;
    block->Set (size, block->IsFree());
    Block* tail = Next (block);
    tail->Set (rest, false);
    tail->header.previousSize = size;
    Next (tail)->header.previousSize = rest;
    Give (tail->Payload());
}

// Splits a block fresh from Find, which is in no list but still flagged free. The low part returns
// to a list and the high end goes to the caller, leaving free room below it for Resize to grow
// into.
LuaArena::Block* LuaArena::KeepEnd (Block* block, size_t size)
{
    const size_t rest = block->Size() - size;
    if (rest < smallestBlock)
        return block;
    block->Set (rest, true);
    Block* end = Next (block);
    end->Set (size, true);
    end->header.previousSize = rest;
    Next (end)->header.previousSize = size;
    Link (block);
    return end;
}

void* LuaArena::Take (size_t bytes)
{
    if (bytes > capacity)
        return nullptr;
    const size_t size = std::max (Aligned (bytes, alignment) + headerBytes, smallestBlock);
    Block* block = Find (size);
    if (block == nullptr)
        return nullptr;
    if (size >= largeBlock)
        block = KeepEnd (block, size);
    block->Set (block->Size(), false);
    used += block->Size();
    Trim (block, size);
    return block->Payload();
}

// Takes a non-null payload from Take or Resize. Since both neighbours are merged here, no two free
// blocks stay side by side, and one look each way is enough.
void LuaArena::Give (void* payload)
{
    auto* block = reinterpret_cast<Block*> (static_cast<std::byte*> (payload) - headerBytes);
    used -= block->Size();
    size_t size = block->Size();
    if (Block* next = Next (block); next->IsFree())
    {
        Unlink (next);
        size += next->Size();
    }
    if (Block* previous = Previous (block); previous != nullptr && previous->IsFree())
    {
        Unlink (previous);
        size += previous->Size();
        block = previous;
    }
    block->Set (size, true);
    Next (block)->header.previousSize = size;
    Link (block);
}

// On failure the result is null and the old block stays valid with its contents.
void* LuaArena::Resize (void* payload, size_t bytes)
{
    if (bytes > capacity)
        return nullptr;
    auto* block = reinterpret_cast<Block*> (static_cast<std::byte*> (payload) - headerBytes);
    const size_t size = std::max (Aligned (bytes, alignment) + headerBytes, smallestBlock);
    if (size <= block->Size())
    {
        Trim (block, size);
        return payload;
    }
    // Growing into a free neighbour keeps the block where it is.
    if (Block* next = Next (block); next->IsFree() && block->Size() + next->Size() >= size)
    {
        Unlink (next);
        // The whole neighbour is counted, and Trim takes off what it gives back.
        used += next->Size();
        block->Set (block->Size() + next->Size(), false);
        Next (block)->header.previousSize = block->Size();
        Trim (block, size);
        return payload;
    }
    // Or down into the one before it, moving: a large block, placed at a free block's end, that doubles needs only
    // the room it grows by.
    if (Block* previous = Previous (block);
        previous != nullptr && previous->IsFree() && previous->Size() + block->Size() >= size)
    {
        const size_t held = block->Size();
        Unlink (previous);
        Block* grown = previous;
        // With 512 free below a block of 256 that needs 640, the rest is 128; if that can stand as
        // a block, it stays free and the grown one starts 384 lower. Otherwise the neighbour is
        // taken in whole.
        if (const size_t rest = previous->Size() + held - size; rest >= smallestBlock)
        {
            previous->Set (rest, true);
            Link (previous);
            grown = Next (previous);
            grown->header.previousSize = rest;
        }
        const auto below = reinterpret_cast<std::byte*> (block) - reinterpret_cast<std::byte*> (grown);
        const size_t grownSize = held + (size_t) below;
        // The old and new places can overlap, hence memmove; held was read earlier because the
        // move may overwrite the old header.
        std::memmove (grown->Payload(), payload, held - headerBytes);
        grown->Set (grownSize, false);
        Next (grown)->header.previousSize = grownSize;
        used += grownSize - held;
        return grown->Payload();
    }
    void* moved = Take (bytes);
    if (moved == nullptr)
        return nullptr;
    std::memcpy (moved, payload, block->Size() - headerBytes);
    Give (payload);
    return moved;
}

size_t LuaArena::LargestFree() const
{
    if (rowMap == 0)
        return 0;
    const int row = std::bit_width (rowMap) - 1;
    const int column = std::bit_width (columnMaps[(size_t) row]) - 1;
    size_t largest = 0;
    // A list is unordered, so the highest class is scanned through. The result is a block's room,
    // not a promise: Find rounds a request up and may pass this block by.
    for (const Block* block = heads[(size_t) row][(size_t) column]; block != nullptr; block = block->nextFree)
        largest = std::max (largest, block->Size() - headerBytes);
    return largest;
}

// Follows Lua's allocator contract: a new size of 0 frees and a null block allocates. The old size
// goes unused, as the header holds it, and shrinking keeps the pointer.
void* LuaArena::Allocate (void* state, void* block, size_t, size_t newSize)
{
    auto& arena = *static_cast<LuaArena*> (state);
    if (newSize == 0)
    {
        if (block != nullptr)
            arena.Give (block);
        return nullptr;
    }
    if (block == nullptr)
        return arena.Take (newSize);
    return arena.Resize (block, newSize);
}

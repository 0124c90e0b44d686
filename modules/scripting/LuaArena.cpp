#include "modules/scripting/LuaArena.h"

#include <bit>
#include <cstring>

LuaArena::LuaArena (size_t bytes) : memory (new std::byte[bytes]), capacity (bytes)
{
}

size_t LuaArena::ClassOf (size_t size)
{
    return (size_t) std::countr_zero (std::bit_ceil (std::max (size, smallest)));
}

void* LuaArena::Take (size_t size)
{
    if (size > capacity)
        return nullptr;
    const size_t sizeClass = ClassOf (size);
    if (FreeBlock* block = freeLists[sizeClass])
    {
        freeLists[sizeClass] = block->next;
        return block;
    }
    const size_t bytes = (size_t) 1 << sizeClass;
    if (bytes > capacity - top)
        return nullptr;
    void* block = memory.get() + top;
    top += bytes;
    return block;
}

void LuaArena::Give (void* block, size_t size)
{
    const size_t sizeClass = ClassOf (size);
    freeLists[sizeClass] = new (block) FreeBlock { freeLists[sizeClass] };
}

void* LuaArena::Allocate (void* state, void* block, size_t oldSize, size_t newSize)
{
    auto& arena = *static_cast<LuaArena*> (state);
    if (newSize == 0)
    {
        if (block != nullptr)
            arena.Give (block, oldSize);
        return nullptr;
    }
    if (block == nullptr)
        return arena.Take (newSize);
    if (ClassOf (oldSize) == ClassOf (newSize))
        return block;
    void* moved = arena.Take (newSize);
    if (moved == nullptr)
        // Shrinking may not fail: the block stays, and is later filed under the smaller size it still covers.
        return newSize < oldSize ? block : nullptr;
    std::memcpy (moved, block, std::min (oldSize, newSize));
    arena.Give (block, oldSize);
    return moved;
}

#pragma once

#include <algorithm>
#include <cstdint>

// A list with its room inside the object, so records that carry one can be copied on the audio thread without
// touching the heap. A copy copies only the stored items.
template <typename T, int32_t Capacity>
class FixedList
{
public:
    static_assert (Capacity > 0);

    FixedList() = default;
    FixedList (const FixedList& other) { *this = other; }

    FixedList& operator= (const FixedList& other)
    {
        count = other.count;
        std::copy (other.items, other.items + other.count, items);
        return *this;
    }

    static constexpr int32_t capacity() { return Capacity; }
    int32_t size() const { return count; }
    bool empty() const { return count == 0; }
    void clear() { count = 0; }

    // False, with nothing stored, when the list is full.
    bool push_back (const T& item)
    {
        if (count >= Capacity)
            return false;
        items[count++] = item;
        return true;
    }

    T& operator[] (int32_t index) { return items[index]; }
    const T& operator[] (int32_t index) const { return items[index]; }
    T* data() { return items; }
    const T* data() const { return items; }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }

private:
    int32_t count = 0;
    T items[Capacity] {};
};

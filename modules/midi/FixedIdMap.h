#pragma once

#include <algorithm>
#include <cstdint>

// A map from ids to values with its room inside the object, kept in ascending id order, so the audio thread can add
// and remove entries without touching the heap.
template <typename Value, int32_t Capacity>
class FixedIdMap
{
public:
    struct Entry
    {
        int32_t id = 0;
        Value value {};
    };

    static constexpr int32_t capacity() { return Capacity; }
    int32_t size() const { return count; }
    bool empty() const { return count == 0; }
    void clear() { count = 0; }

    Value* find (int32_t id)
    {
        auto* entry = LowerBound (id);
        return entry != end() && entry->id == id ? &entry->value : nullptr;
    }

    const Value* find (int32_t id) const { return const_cast<FixedIdMap*> (this)->find (id); }
    bool contains (int32_t id) const { return find (id) != nullptr; }
    // Only for ids that are present.
    const Value& at (int32_t id) const { return *find (id); }

    // False, with nothing stored, when the id is new and the map is full.
    bool insert_or_assign (int32_t id, const Value& value)
    {
        auto* entry = LowerBound (id);
        if (entry != end() && entry->id == id)
        {
            entry->value = value;
            return true;
        }
        if (count >= Capacity)
            return false;
        std::move_backward (entry, end(), end() + 1);
        *entry = { id, value };
        ++count;
        return true;
    }

    void erase (int32_t id)
    {
        auto* entry = LowerBound (id);
        if (entry == end() || entry->id != id)
            return;
        std::move (entry + 1, end(), entry);
        --count;
    }

    // Removes the entries for which the predicate holds.
    template <typename Predicate>
    void erase_if (Predicate predicate)
    {
        count = (int32_t) (std::remove_if (begin(), end(), predicate) - begin());
    }

    Entry* begin() { return entries; }
    Entry* end() { return entries + count; }
    const Entry* begin() const { return entries; }
    const Entry* end() const { return entries + count; }

private:
    Entry* LowerBound (int32_t id)
    {
        return std::lower_bound (begin(), end(), id, [] (const Entry& e, int32_t key) { return e.id < key; });
    }

    int32_t count = 0;
    Entry entries[Capacity] {};
};

/*
 * Passes texts through numbered slots that point into a shared byte block. A push first retires
 * old texts until both a slot and the bytes are free, then fills them and publishes the slot's
 * stamp, followed by the written count. A pop claims the stamp, copies the text and clears the
 * stamp. The compare-and-exchange on the stamp decides which side gets a text that both want.
 */
#include "common/TextRing.h"

#include <algorithm>
#include <cstring>
#include <thread>

// At least two slots are made, so one text can always wait. maxText never exceeds a given
// byteCapacity, otherwise a text could not lie in one piece. byteCapacity is computed from
// slotCount, which must therefore stay declared before it.
TextRing::TextRing (int32_t capacity, size_t maxTextBytes, size_t byteCapacityArgument)
    : slotCount ((uint64_t) std::max (2, capacity)),
      maxText (byteCapacityArgument > 0 ? std::min (maxTextBytes, byteCapacityArgument) : maxTextBytes),
      byteCapacity (std::max<size_t> (1, byteCapacityArgument > 0 ? byteCapacityArgument
                                                                  : (size_t) (slotCount - 1) * maxTextBytes)),
      slots (new Slot[slotCount]), bytes (new char[byteCapacity])
{
}

// Returns once the slot no longer holds this position; a text the consumer already took is not
// counted as dropped.
void TextRing::Retire (uint64_t position)
{
    Slot& slot = slots[position % slotCount];
    const uint64_t waiting = (position + 1) * 2;
    for (uint64_t stamp = slot.stamp.load (std::memory_order_acquire);; stamp = slot.stamp.load (std::memory_order_acquire))
    {
        if (stamp == waiting)
        {
            if (slot.stamp.compare_exchange_strong (stamp, 0, std::memory_order_acquire))
            {
                dropped.fetch_add (1, std::memory_order_relaxed);
                return;
            }
        }
        // The consumer copies it out: it counts as taken once the copy is done.
        else if (stamp == (waiting | 1))
            std::this_thread::yield();
        else
            return;
    }
}

void TextRing::PushDropOldest (std::string_view text)
{
    const size_t length = std::min (text.size(), maxText);
    // Positions only grow, and the remainder gives the place in the block. With 10 bytes and the
    // head at 8, a 4-byte text starts at 10 (place 0) and ends at 14, so texts that began before 4
    // must go.
    uint64_t begin = byteHead;
    // A text's bytes lie in one piece: one that would run past the block's end starts over at its beginning.
    if (begin % byteCapacity + length > byteCapacity)
        begin += byteCapacity - begin % byteCapacity;
    const uint64_t end = begin + length;

    const uint64_t position = written.load (std::memory_order_relaxed);
    while (oldest < position && (position - oldest >= slotCount - 1 || slots[oldest % slotCount].begin + byteCapacity < end))
        Retire (oldest++);

    Slot& slot = slots[position % slotCount];
    slot.begin = begin;
    slot.length = length;
    std::memcpy (bytes.get() + begin % byteCapacity, text.data(), length);
    // The release makes the slot's fields and bytes visible to a consumer that sees the stamp.
    slot.stamp.store ((position + 1) * 2, std::memory_order_release);
    byteHead = end;
    written.store (position + 1, std::memory_order_release);
}

bool TextRing::Pop (std::string& out)
{
    for (;;)
    {
        // With 4 slots and 9 texts written, reading resumes no earlier than position 6, whose
        // stamp is 14.
        const uint64_t end = written.load (std::memory_order_acquire);
        // Texts further back than the ring holds were retired, whether or not the consumer saw it.
        read = std::max (read, end > slotCount - 1 ? end - (slotCount - 1) : 0);
        if (read >= end)
            return false;
        Slot& slot = slots[read % slotCount];
        uint64_t stamp = slot.stamp.load (std::memory_order_acquire);
        if (stamp == (read + 1) * 2)
        {
            // Failure means the producer retired the text in between; the next round sees the
            // changed stamp and moves on.
            if (! slot.stamp.compare_exchange_strong (stamp, stamp | 1, std::memory_order_acquire))
                continue;
            out.assign (bytes.get() + slot.begin % byteCapacity, slot.length);
            // Cleared only after the copy, since a producer waiting in Retire reuses the bytes as
            // soon as it sees this.
            slot.stamp.store (0, std::memory_order_release);
            ++read;
            return true;
        }
        // The producer retired it.
        ++read;
    }
}

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A single-producer single-consumer ring of texts that keeps the newest. At most capacity - 1 texts wait, and their
// bytes together fit in one block taken at construction; a push beyond either bound loses the oldest waiting texts,
// which are counted. Longer texts are cut to maxTextBytes. The producer never moves the read index: it retires the
// oldest texts itself, and the consumer skips what was retired. A text is claimed by whichever side touches it, so its
// bytes are never reused while they are copied out. Pushes never allocate; a pop copies into the caller's string,
// which allocates nothing when that string's capacity suffices.
class TextRing
{
public:
    // byteCapacity 0 holds capacity - 1 texts of maxTextBytes.
    TextRing (int32_t capacity, size_t maxTextBytes, size_t byteCapacity = 0);

    // Producer.
    void PushDropOldest (std::string_view text);
    // Consumer: the oldest waiting text; false (out untouched) when none waits.
    bool Pop (std::string& out);

    // Texts the producer retired before the consumer took them.
    uint64_t Dropped() const { return dropped.load (std::memory_order_relaxed); }
    size_t ByteCapacity() const { return byteCapacity; }

private:
    struct Slot
    {
        // (position + 1) * 2 while the text waits, with the low bit set while the consumer copies it; 0 once it was
        // taken or retired.
        std::atomic<uint64_t> stamp { 0 };
        // Where its bytes begin, counted from the first byte ever pushed.
        uint64_t begin = 0;
        size_t length = 0;
    };

    void Retire (uint64_t position);

    const uint64_t slotCount;
    const size_t maxText;
    const size_t byteCapacity;
    std::unique_ptr<Slot[]> slots;
    std::unique_ptr<char[]> bytes;
    std::atomic<uint64_t> dropped { 0 };
    // Producer.
    alignas (64) std::atomic<uint64_t> written { 0 };
    uint64_t oldest = 0;
    uint64_t byteHead = 0;
    // Consumer.
    alignas (64) uint64_t read = 0;
};

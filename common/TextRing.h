#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A single-producer single-consumer ring of texts that keeps the newest: at most capacity - 1 texts wait, and a push
// beyond that loses the oldest. The producer never moves the read index: it may overwrite the oldest slot, and the
// consumer, seeing it was overtaken, skips to the newest capacity - 1 texts. A slot is claimed by whichever side
// copies it, so a text is never read while it is written. A pop copies into the caller's string, which allocates
// nothing when that string's capacity suffices.
class TextRing
{
public:
    // With reservedBytes above 0 every slot is reserved to that size and longer texts are cut to it, so that pushes
    // allocate nothing either.
    explicit TextRing (int32_t capacity, size_t reservedBytes = 0);

    // Producer.
    void PushDropOldest (std::string_view text);
    // Consumer: the oldest waiting text; false (out untouched) when none waits.
    bool Pop (std::string& out);

private:
    struct Slot
    {
        // (position + 1) * 2 of the text it holds, 0 before the first; the low bit marks a copy under way.
        std::atomic<uint64_t> stamp { 0 };
        std::string text;
    };

    const uint64_t slotCount;
    const size_t reserved;
    std::unique_ptr<Slot[]> slots;
    alignas (64) std::atomic<uint64_t> written { 0 };
    alignas (64) uint64_t read = 0;
};

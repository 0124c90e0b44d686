#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Texts from one producer thread to one consumer thread that keeps at most capacity - 1 of them, the newest. The
// producer never moves the consumer's position: it only asks, and the consumer drops the surplus or the texts that
// were queued before an emptying when it next pops, so a pop never races with the dropping of its own text. The
// ring has spare slots for the texts that wait above the limit until then; a push that finds even those taken loses
// its text.
class StringQueue
{
public:
    explicit StringQueue (int32_t capacity);

    // Producer. False when the text was lost.
    bool Push (const std::string& text);
    // Producer: the texts queued so far are dropped.
    void Empty();
    // Consumer: the oldest text that survives the limit and the last emptying. False (out untouched) when none.
    bool Pop (std::string& out);

private:
    const uint64_t kept;
    std::vector<std::string> slots;
    std::atomic<uint64_t> written { 0 };
    std::atomic<uint64_t> read { 0 };
    std::atomic<uint64_t> emptiedAt { 0 };
};

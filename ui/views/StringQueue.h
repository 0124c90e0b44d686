#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

// Texts from the thread that takes typing to the drawing thread, which may not pop for a while (a paused renderer):
// at most capacity - 1 wait, and a push beyond that drops the oldest waiting text that is not a Return (a text
// ending in a line feed), since a Return confirms the entry and the texts between are only snapshots of it.
// Only when every waiting text is a Return does the oldest of them go. The lock is held only to move a text.
class StringQueue
{
public:
    explicit StringQueue (int32_t capacity);

    void Push (const std::string& text);
    // The texts queued so far are dropped.
    void Empty();
    // The oldest waiting text. False (out untouched) when none.
    bool Pop (std::string& out);

private:
    const size_t kept;
    std::mutex mutex;
    std::deque<std::string> texts;
};

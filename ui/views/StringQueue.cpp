#include "ui/views/StringQueue.h"

#include <algorithm>

StringQueue::StringQueue (int32_t capacity)
    : kept (static_cast<size_t> (std::max (2, capacity)) - 1)
{
}

void StringQueue::Push (const std::string& text)
{
    const std::scoped_lock lock (mutex);
    texts.push_back (text);
    if (texts.size() <= kept)
        return;
    const auto isReturn = [] (const std::string& t) { return ! t.empty() && t.back() == '\n'; };
    const auto oldest = std::find_if_not (texts.begin(), texts.end(), isReturn);
    texts.erase (oldest != texts.end() ? oldest : texts.begin());
}

void StringQueue::Empty()
{
    const std::scoped_lock lock (mutex);
    texts.clear();
}

bool StringQueue::Pop (std::string& out)
{
    const std::scoped_lock lock (mutex);
    if (texts.empty())
        return false;
    out = std::move (texts.front());
    texts.pop_front();
    return true;
}

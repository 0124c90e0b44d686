/*
 * Each kind keeps its list versions since the last Clear, newest last: Append adds a longer copy,
 * Get returns the newest.
 */
#include "interface/ResourceLists.h"

int ResourceLists::IndexOf (const std::string& kind)
{
    for (int i = 0; i < kindCount; ++i)
        if (kind == kinds[static_cast<size_t> (i)])
            return i;
    return -1;
}

const std::vector<std::string>& ResourceLists::Get (const std::string& kind) const
{
    static const std::vector<std::string> none;
    const int index = IndexOf (kind);
    const std::lock_guard<std::mutex> lock (mutex);
    if (index < 0 || published[static_cast<size_t> (index)].empty())
        return none;
    // The reference outlives the lock because it points to the shared list itself: when versions
    // grows, only the pointers move.
    return *published[static_cast<size_t> (index)].back();
}

void ResourceLists::Append (int kind, const std::vector<std::string>& found)
{
    if (kind < 0 || kind >= kindCount || found.empty())
        return;
    const std::lock_guard<std::mutex> lock (mutex);
    auto& versions = published[static_cast<size_t> (kind)];
    // Copies rather than extends, since readers may hold the last version: "a", then "b" published
    // gives {a} and {a, b}.
    auto next = std::make_shared<std::vector<std::string>> (versions.empty() ? std::vector<std::string>() : *versions.back());
    next->insert (next->end(), found.begin(), found.end());
    versions.push_back (std::move (next));
}

void ResourceLists::Clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    for (auto& versions : published)
        versions.clear();
}

#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The file paths that resource discovery found, one list per kind. The scan thread publishes a step's finds as a new
// whole list; every list handed out stays alive until the next Clear, so a reader never sees one in the middle of
// an append and a reference it holds does not dangle while a scan goes on.
class ResourceLists
{
public:
    static constexpr int kindCount = 8;
    static constexpr std::array<const char*, kindCount> kinds { "Lua", "Sampler", "Nam", "neuralinstruments",
                                                                "Cabinet", "Reverb", "Backing", "Tuning" };

    // The index of a kind key (compared exactly), or -1.
    static int IndexOf (const std::string& kind);

    // The list of a kind as found so far; an always-empty list for an unknown key. Valid until the next Clear.
    const std::vector<std::string>& Get (const std::string& kind) const;
    void Append (int kind, const std::vector<std::string>& found);
    // Only while no scan runs.
    void Clear();

private:
    mutable std::mutex mutex;
    std::array<std::vector<std::shared_ptr<const std::vector<std::string>>>, kindCount> published;
};

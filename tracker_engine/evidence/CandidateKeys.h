#pragma once

#include <array>
#include <cstdint>

namespace agreement57
{
    // Per candidate MIDI 52..78, the note key it had in the last hop's frame and the hops it has kept it, so that a
    // note held under one key is analysed in its first 60 hops only.
    class CandidateKeys
    {
    public:
        static constexpr int32_t kCandidates = 27;

        // A frame note of candidate k with key: true when it is to be analysed this hop. Records the key for the
        // hop's fresh list.
        bool Advance (int32_t k, uint64_t key) noexcept
        {
            const auto i = static_cast<size_t> (k);
            fresh[i] = key;
            if (key != keys[i])
            {
                counters[i] = 0;
                return true;
            }
            const int32_t held = counters[i];
            counters[i] = held >= 63 ? 64 : held + 1;
            return held <= 58;
        }

        // After the hop's frame notes: candidates absent from it get key 0; their counters stay.
        void EndHop() noexcept
        {
            keys = fresh;
            fresh.fill (0);
        }

        void Reset() noexcept
        {
            keys.fill (0);
            fresh.fill (0);
            counters.fill (0);
        }

    private:
        std::array<uint64_t, kCandidates> keys {};
        std::array<uint64_t, kCandidates> fresh {};
        std::array<int32_t, kCandidates> counters {};
    };
}

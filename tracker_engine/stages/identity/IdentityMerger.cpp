/*
 * Remembers, for each note of the last frame, its inner key, the key the identity map gave, the
 * key sent out and the time of its re-strike. FindCandidates reads these records to spot a new
 * inner note that took over from a re-struck one; each candidate's onset measure has to be filled
 * in before Apply, which decides the joins, writes the outgoing keys and replaces the records.
 * FindCandidates must therefore run before Apply in a frame.
 */
#include "tracker_engine/stages/identity/IdentityMerger.h"

#include "tracker_engine/stages/NoteNumber.h"

#include <algorithm>

namespace identity
{
    namespace
    {
        int32_t NotesOn (const TrackerFrame& frame, int32_t count, int32_t note) noexcept
        {
            return static_cast<int32_t> (std::count_if (frame.notes, frame.notes + count, [note] (const TrackerNote& n) {
                return stages::NoteNumber (n.pitch) == note;
            }));
        }

        bool HasKey (const TrackerFrame& frame, int32_t count, uint64_t key) noexcept
        {
            return std::any_of (frame.notes, frame.notes + count, [key] (const TrackerNote& n) { return n.key == key; });
        }
    }

    IdentityMerger::IdentityMerger (int32_t sampleRate) noexcept : rate (sampleRate) {}

    void IdentityMerger::Reset() noexcept
    {
        records = {};
        lastFrameTime = 0;
    }

    int32_t IdentityMerger::FindCandidates (const TrackerFrame& inner, const TrackerFrame& mapped,
                                            MergeCandidates& list) const noexcept
    {
        // After a skipped frame the records are stale, so nothing joins; Apply still renews them.
        if (inner.header != lastFrameTime + live::kHopLength)
            return 0;
        const int32_t count = std::clamp (inner.count, 0, TrackerFrame::kMaximumNotes);
        const float earliest = 0.022f * static_cast<float> (rate);
        const float latest = 0.055f * static_cast<float> (rate);
        int32_t found = 0;
        for (int32_t j = 0; j < count; ++j)
        {
            const uint64_t key = inner.notes[j].key;
            const int32_t h = stages::NoteNumber (inner.notes[j].pitch);
            // Passes over a note known from the last frame, and one whose key the map has itself
            // replaced.
            if (std::any_of (records.begin(), records.end(), [key] (const Record& r) { return r.innerKey == key; })
                || mapped.notes[j].key != key)
                continue;
            const Record* q = nullptr;
            int32_t same = 0;
            for (const auto& r : records)
                if (r.innerKey != 0 && r.note == h)
                {
                    q = &r;
                    ++same;
                }
            // The link must be unambiguous: one record on this note, re-struck, its inner note now
            // gone, and the newcomer alone on the note.
            if (same != 1 || q->restrikeTime == 0 || NotesOn (inner, count, h) != 1 || HasKey (inner, count, q->innerKey))
                continue;
            // At 48 kHz the age must lie between about 1056 and 2640 samples.
            const auto age = static_cast<float> (inner.header - q->restrikeTime);
            if (! (earliest < age && age <= latest))
                continue;
            list[static_cast<size_t> (found++)] = { j, h, q->restrikeTime, q->outerKey, {} };
        }
        return found;
    }

    void IdentityMerger::Apply (const TrackerFrame& inner, const TrackerFrame& mapped, const MergeCandidates& list,
                                int32_t candidates, MergeLimits limits, TrackerFrame& out) noexcept
    {
        out = mapped;
        const int32_t count = std::clamp (inner.count, 0, TrackerFrame::kMaximumNotes);
        std::array<Record, TrackerFrame::kMaximumNotes> next {};
        for (int32_t w = 0; w < count; ++w)
        {
            const uint64_t b = inner.notes[w].key;
            const uint64_t c = mapped.notes[w].key;
            const int32_t d = stages::NoteNumber (inner.notes[w].pitch);
            Record& s = next[static_cast<size_t> (w)];
            s = { b, c, c, 0, d };
            const auto old = std::find_if (records.begin(), records.end(), [b] (const Record& r) { return r.innerKey == b; });
            if (old != records.end())
            {
                const bool alone = NotesOn (inner, count, d) == 1;
                // While the map's key stays the same, the outgoing key is carried on, which is
                // what makes an earlier join last.
                if (c == old->mapKey)
                {
                    s.outerKey = old->outerKey;
                    if (d == old->note && alone)
                        s.restrikeTime = old->restrikeTime;
                }
                else if (b != c && d == old->note && alone)
                    s.restrikeTime = inner.header;
            }
            // Example: inner key 7 is mapped to 9 at time T, then inner key 12 starts on the same
            // note at T + 1536 (32 ms at 48 kHz). If its onset passes, 12 goes out as 9.
            for (int32_t i = 0; i < std::clamp (candidates, 0, TrackerFrame::kMaximumNotes); ++i)
            {
                const auto& candidate = list[static_cast<size_t> (i)];
                if (candidate.index == w && candidate.onset.strength >= limits.strength
                    && candidate.onset.laterAttack < limits.laterAttack)
                    s.outerKey = candidate.outerKey;
            }
            out.notes[w].key = s.outerKey;
        }
        // Replaced only now, because the loop looks up the last frame's records; notes that ended
        // drop out here.
        records = next;
        lastFrameTime = inner.header;
    }
}

/*
 * Carries a small record per sounding note from one frame to the next and uses it to decide which
 * key the note leaves with. Each note first finds its record by inner key, or takes over a recent
 * re-strike of the same semitone. The hop's candidate score then updates its acceptance and
 * low-hop counts, and these may issue a fresh key. Notes absent from a frame lose their record, so
 * what is inherited must come from the frame just before.
 */
#include "tracker_engine/stages/octave/RestrikeIdentityMap.h"

#include "tracker_engine/stages/NoteNumber.h"

#include <algorithm>
#include <cmath>

namespace octave
{
    RestrikeIdentityMap::RestrikeIdentityMap (int32_t sampleRate) noexcept : rate (sampleRate) {}

    void RestrikeIdentityMap::Reset() noexcept
    {
        issued = 0;
        records = {};
    }

    void RestrikeIdentityMap::Apply (const TrackerFrame& inner, const OctaveCandidateList& decided,
                                     TrackerFrame& out) noexcept
    {
        out = inner;
        const uint64_t now = inner.header;
        const int32_t count = std::clamp (inner.count, 0, TrackerFrame::kMaximumNotes);
        // Both spans are in samples, the unit in which the frame header is compared: at 48000 Hz
        // they are 1056 and 3360.
        const float inheritWindow = 0.022f * static_cast<float> (rate);
        const float rearmWait = 0.07f * static_cast<float> (rate);
        // The difference is unsigned, so a frame header must not fall below a stored time, or the
        // span would come out huge.
        const auto since = [now] (uint64_t time) { return static_cast<float> (now - time); };

        std::array<Record, TrackerFrame::kMaximumNotes> next {};
        for (int32_t i = 0; i < count; ++i)
        {
            const uint64_t key = inner.notes[i].key;
            const int32_t n = stages::NoteNumber (inner.notes[i].pitch);
            Record& s = next[static_cast<size_t> (i)];
            s.innerKey = s.outerKey = key;
            s.note = n;

            const auto old = std::find_if (records.begin(), records.end(),
                                           [key] (const Record& r) { return r.innerKey == key; });
            const bool continues = old != records.end();
            if (continues)
            {
                s = *old;
                // A held key that moved to another semitone keeps its outer key but drops the
                // acceptances gathered at the old pitch; it cannot be re-struck in this same hop.
                if (old->note != n)
                {
                    s.note = n;
                    s.acceptBits = 0;
                    s.armed = true;
                    s.fresh = false;
                }
            }
            else
            {
                // A new inner key for the one note at this semitone, just after its re-strike, is that re-strike.
                const auto near = std::count_if (inner.notes, inner.notes + count, [n] (const TrackerNote& note) {
                    return std::abs (note.pitch - static_cast<float> (n)) <= 0.5f;
                });
                const Record* only = nullptr;
                int32_t same = 0;
                for (const auto& r : records)
                    if (r.innerKey != 0 && r.note == n)
                    {
                        only = &r;
                        ++same;
                    }
                // Inheriting needs an unambiguous pair, one note and one record at this semitone,
                // and the old inner key must be gone; otherwise two sounding notes could share an
                // outer key.
                if (near == 1 && same == 1 && only->fresh && since (only->time) <= inheritWindow
                    && std::none_of (inner.notes, inner.notes + count,
                                     [only] (const TrackerNote& note) { return note.key == only->innerKey; }))
                {
                    s.outerKey = only->outerKey;
                    s.time = only->time;
                    s.armed = false;
                }
            }

            float score = 0.0f;
            for (int32_t c = 0; c < std::clamp (decided.count, 0, TrackerFrame::kMaximumNotes); ++c)
                if (decided.candidates[static_cast<size_t> (c)].key == key)
                    score = decided.candidates[static_cast<size_t> (c)].score;

            // Bit 0 is this hop, bits 1 and 2 the two before. With 3 stored and a low score now,
            // the result is 6: still two acceptances of three.
            s.acceptBits = (score >= threshold ? 1 : 0) | ((s.acceptBits * 2) & 6);
            // The limit is 4. A note without a candidate scores 0 and so counts as low.
            if (score < 0.4f * threshold)
            {
                s.lowHops = std::min (s.lowHops + 1, 4);
                if (s.lowHops >= 3 && since (s.time) > rearmWait)
                    s.armed = true;
            }
            else
                s.lowHops = 0;
            if (s.fresh && since (s.time) > inheritWindow)
                s.fresh = false;

            const int32_t accepted = (s.acceptBits & 1) + ((s.acceptBits >> 1) & 1) + ((s.acceptBits >> 2) & 1);
            // The evidence must belong to a note already known at this semitone. Testing continues
            // first also keeps old from being dereferenced at the end of records.
            if (s.armed && continues && n == old->note && accepted >= 2)
            {
                ++issued;
                s.outerKey = issued | kKeyFlag;
                s.time = now;
                s.armed = false;
                s.fresh = true;
                s.acceptBits = 0;
            }
            out.notes[i].key = s.outerKey;
        }
        // Replaced after the loop, since each note searches the previous frame's records.
        records = next;
    }
}

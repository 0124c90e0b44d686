/*
 * Keeps one record per note of the latest frame and uses the records to rewrite the keys of the
 * next frame. A key seen in the previous call finds its record, which holds the outer key to
 * report and whether a repick is still possible; the first candidate that passes the thresholds
 * replaces that outer key. A key without a record goes out unchanged unless it takes over a recent
 * repick. The table is replaced at the end of each call, so frames must arrive in time order.
 */
#include "tracker_engine/stages/repick/RepickRefiner.h"

#include "tracker_engine/stages/NoteNumber.h"

#include <algorithm>
#include <cmath>

namespace repick
{
    bool AcceptRepickCandidate (const RepickSettings& s, const RepickCandidate& x) noexcept
    {
        if (s.requireUnique && ! x.unique)
            return false;
        // Modes 0 and 1 both map to kind 0, mode 2 to kind 1 and mode 3 to kind 2, so thresholds
        // are not applied to another detector's scores.
        if (x.kind != std::max (s.mode, 1) - 1)
            return false;
        const auto& m = x.measurement;
        switch (s.mode)
        {
            case 0:
            {
                // NaN in the contrast stays NaN through the bounds, so the comparison fails.
                const float contrast = std::min (std::max (m.harmonicContrast, 0.25f), 2.5f);
                // The cap of 2.5 limits what contrast can make up for: with a = 1 the geometric
                // mean of the coherences must still reach 0.4, and at a contrast of 1.25 it must
                // reach 0.8.
                return contrast * std::sqrt (m.coherenceB * m.coherenceA) >= s.a && m.harmonicContrast >= s.b
                       && m.coherenceNovelty >= s.c && x.strength >= 1.35f;
            }
            case 1:
                return m.growth >= s.a && x.strength >= 1.2f;
            case 2:
                return m.residual >= s.a && m.residualContrast >= s.b && m.residualNovelty >= s.c
                       && x.strength >= 1.35f;
            case 3:
                return m.broadband >= s.a && m.combined >= s.b && m.growth >= s.c && x.strength >= 1.5f;
            default:
                return false;
        }
    }

    void RepickRefiner::Refine (const TrackerFrame& inner, const RepickCandidateList& candidates, TrackerFrame& out,
                                const RepickSettings& settings) noexcept
    {
        // The copy keeps the inner keys readable, because out may be the same object and its keys
        // are overwritten note by note.
        const TrackerFrame frame = inner;
        out = frame;
        std::array<KeyRecord, TrackerFrame::kMaximumNotes> next {};
        const uint64_t t = frame.header;
        const int32_t n = std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);
        const int32_t candidateCount = std::clamp (candidates.count, 0, RepickCandidateList::kCapacity);

        const auto entriesOn = [&] (int32_t note) {
            int32_t count = 0;
            for (int32_t j = 0; j < n; ++j)
                count += stages::NoteNumber (frame.notes[j].pitch) == note ? 1 : 0;
            return count;
        };
        const auto present = [&] (uint64_t key) {
            for (int32_t j = 0; j < n; ++j)
                if (frame.notes[j].key == key)
                    return true;
            return false;
        };

        for (int32_t i = 0; i < n; ++i)
        {
            const uint64_t key = frame.notes[i].key;
            const int32_t b = stages::NoteNumber (frame.notes[i].pitch);
            const KeyRecord* old = nullptr;
            const KeyRecord* same = nullptr;
            int32_t samePitch = 0;
            for (const auto& record : records)
            {
                if (record.innerKey == key)
                    old = &record;
                // Unused records have note 0 and inner key 0; the key test keeps them from
                // counting as a pitch match.
                if (record.innerKey != 0 && record.note == b)
                {
                    same = &record;
                    ++samePitch;
                }
            }

            auto& record = next[static_cast<size_t> (i)];
            record = { key, key, 0, b, false };
            if (old != nullptr)
            {
                record = *old;
                // A changed pitch or a second entry on it makes the match ambiguous, so the record
                // settles for good. Its outer key stays, but clearing repickTime rules out a
                // takeover.
                if (record.note != b || entriesOn (b) != 1)
                {
                    record.repickTime = 0;
                    record.settled = true;
                    record.note = b;
                }
                else if (! record.settled)
                {
                    for (int32_t c = 0; c < candidateCount; ++c)
                    {
                        const auto& candidate = candidates.candidates[static_cast<size_t> (c)];
                        if (candidate.key != key || ! AcceptRepickCandidate (settings, candidate))
                            continue;
                        record.outerKey = ++counter | kKeyFlag;
                        record.repickTime = t;
                        record.settled = true;
                        break;
                    }
                }
            }
            else if (samePitch == 1 && entriesOn (b) == 1 && same->repickTime != 0
                     && static_cast<double> (t - same->repickTime) <= rate * 0.014 && ! present (same->innerKey))
            {
                // The window is 672 samples at 48000 Hz. The old inner key must be gone, or two
                // notes would share one outer key. repickTime stays 0 here, so the takeover cannot
                // be passed on again.
                record.outerKey = same->outerKey;
                record.settled = true;
            }
            out.notes[i].key = record.outerKey;
        }
        // Records of keys absent from this frame end here, so a takeover can only follow from the
        // directly preceding call.
        records = next;
    }

    void RepickRefiner::Reset() noexcept
    {
        records = {};
        counter = 0;
    }
}

/*
 * Gives notes keys of its own so that a glide keeps one key and, with keying on, a re-pluck after
 * a glide gets a new one. Apply measures the pitch near the hint, lets DetectGlide search the hop
 * history for a smooth move, merges the notes that belong to the glide and takes the other keys
 * from the last hop's map. It must run once per hop, since the histories are read by hop distance
 * and the key map is replaced at its end.
 */
#include "tracker_engine/stages/trial/PeriodCheck.h"

#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/Wrap.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace trial
{
    namespace
    {
        // A time limit in samples: the rate times factor, truncated (0.145 · 48000 gives 6959).
        uint64_t Limit (int32_t rate, double factor) noexcept { return static_cast<uint64_t> (rate * factor); }

        float PitchFrequency (float pitch) noexcept { return static_cast<float> (live::NoteFrequency (pitch)); }

        int32_t BitCount (uint32_t mask) noexcept { return __builtin_popcount (mask); }

        // The index of the first note of frame whose pitch is nearest to pitch, closer than limit; -1 for none.
        int32_t Nearest (const TrackerFrame& frame, float pitch, float limit) noexcept
        {
            int32_t best = -1;
            float bestDistance = limit;
            // The strict comparison keeps the first of two equally near notes, and a NaN pitch
            // matches nothing.
            for (int32_t i = 0; i < frame.count; ++i)
            {
                const float distance = std::fabs (frame.notes[i].pitch - pitch);
                if (distance < bestDistance)
                {
                    best = i;
                    bestDistance = distance;
                }
            }
            return best;
        }
    }

    void RepluckDetector::Reset() noexcept
    {
        for (auto& record : records)
            record = {};
        glideTime = 0;
        lastRepluck = 0;
        index = 0;
        previousMask = 0;
    }

    // Has to be called on unvoiced hops too, because the records are read by how many hops ago
    // they were written. Returns the re-plucked note, or -1.
    int32_t RepluckDetector::Update (uint64_t t, int32_t rate, const PeriodEstimate& e, const HarmonicLevels& harmonics,
                                     float hint) noexcept
    {
        records[index] = { e, harmonics, hint > 0.0f };

        // A glide: at least five voiced, clean hops in a row whose pitch moved smoothly by 0.8 to 4.5 semitones.
        int32_t walked = 0;
        float f = e.pitch;
        float sum = 0.0f;
        float lastPitch = e.pitch;
        // Walks back from the current hop, which is already stored at index, and stops at the
        // first break.
        for (int32_t i = 0; i < 15; ++i)
        {
            const auto& r = records[stages::Wrap (index - i, 16)];
            if (! r.voiced || r.estimate.count < 2 || r.estimate.mismatch > 0.08f || r.estimate.slopeMismatch > 0.28f
                || std::fabs (r.estimate.pitch - f) > 0.6f)
                break;
            sum += std::fabs (r.estimate.pitch - f);
            f = r.estimate.pitch;
            lastPitch = r.estimate.pitch;
            ++walked;
        }
        if (walked >= 5)
        {
            const float l = std::fabs (e.pitch - lastPitch);
            // l is the net move and sum the path walked. A move of 1.2 semitones may take a path
            // of up to 1.62; a vibrato that swings out and back has a long path and a small net
            // move, and fails.
            if (l >= 0.8f && l < 4.5f && sum < l + 0.42f)
                glideTime = t;
        }

        uint32_t mask = 0;
        const auto note = static_cast<int32_t> (std::lroundf (e.pitch));
        bool earlierVoiced = true;
        // Hops 4 to 9 ago are the ones the medians below come from, so they must be voiced and
        // near the present pitch.
        for (int32_t i = 4; i <= 9; ++i)
        {
            const auto& r = records[stages::Wrap (index - i, 16)];
            earlierVoiced = earlierVoiced && r.voiced && std::fabs (r.estimate.pitch - e.pitch) < 2.0f;
        }
        // A re-pluck is looked for within 75 ms of a glide and more than 60 ms after the last one
        // found. The pitch must also sit near a whole note and near the hint.
        if (glideTime != 0 && t - glideTime <= Limit (rate, 0.075)
            && (lastRepluck == 0 || t - lastRepluck > Limit (rate, 0.06)) && e.count >= 2
            && std::fabs (e.pitch - static_cast<float> (note)) < 0.43f && std::fabs (e.pitch - hint) < 0.42f
            && earlierVoiced)
            for (int32_t j = 0; j < 8; ++j)
            {
                float values[6];
                for (int32_t i = 0; i < 6; ++i)
                    values[i] = records[stages::Wrap (index - 4 - i, 16)].harmonics.values[j];
                std::sort (values, values + 6);
                const float median = (values[2] + values[3]) / 2.0f;
                // Bit j marks a jump of harmonic j + 3. With a median of 0.010 and a level of 0.3
                // the value must exceed 0.0195; the level term is just 0.0042 and matters when the
                // median is close to 0.
                if (harmonics.values[j] > std::max (1.95f * median, 0.014f * e.level))
                    mask |= 1u << j;
            }

        int32_t result = -1;
        // Two hops in a row must each show two jumps and have one in common. Harmonics 4 and 5
        // followed by 3 and 4 pass, through harmonic 4.
        if (BitCount (mask) >= 2 && BitCount (previousMask) >= 2 && (mask & previousMask) != 0)
        {
            lastRepluck = t;
            // Cleared so that the next hop cannot pair with this one and report the same re-pluck
            // again.
            mask = 0;
            result = note;
        }
        previousMask = mask;
        index = (index + 1) % 16;
        return result;
    }

    PeriodCheck::PeriodCheck (int32_t sampleRate, bool keying)
        : rate (sampleRate),
          repluckKeying (keying),
          analyser (sampleRate),
          glideLimit (Limit (sampleRate, 0.145)),
          idleLimit (Limit (sampleRate, 0.028)),
          newNoteLimit (Limit (sampleRate, 0.025)),
          afterGlideLimit (Limit (sampleRate, 0.075)),
          repluckSpacing (Limit (sampleRate, 0.06))
    {
    }

    // Keys start again at 1, so they can repeat those given out before the reset. 0 is kept for no
    // key.
    void PeriodCheck::Reset() noexcept
    {
        analyser.Reset();
        repluck.Reset();
        std::fill (std::begin (newNoteTimes), std::end (newNoteTimes), 0);
        std::fill (std::begin (history), std::end (history), HopRecord {});
        historyIndex = 0;
        mapCount = 0;
        std::fill (std::begin (keyMap), std::end (keyMap), KeyPair {});
        glide = {};
        nextKey = 1;
    }

    // Valid until the end of Apply, where the map is replaced. An input key of 0 has no earlier
    // note.
    uint64_t PeriodCheck::PreviousOutputKey (uint64_t inputKey) const noexcept
    {
        if (inputKey == 0)
            return 0;
        for (int32_t i = 0; i < mapCount; ++i)
            if (keyMap[i].in == inputKey)
                return keyMap[i].out;
        return 0;
    }

    void PeriodCheck::DetectGlide (const PeriodEstimate& e, uint64_t t) noexcept
    {
        float f = e.pitch;
        float v = e.level;
        int32_t steps = 0;
        float sum = 0.0f;
        // The current hop is not in the history yet, so i = 1 is the previous hop and i = 16 the
        // oldest.
        for (int32_t i = 1; i <= 16; ++i)
        {
            const auto& h = history[stages::Wrap (historyIndex - i, 16)];
            const float d = std::fabs (h.pitch - f);
            // v is the loudest level among the newer hops. A rise of more than 1.65 times over an
            // older hop ends the search as a new attack would: 0.2 now against 0.1 then stops it.
            if (! h.stable || d > 0.55f || v > 1.65f * h.level)
                return;
            if (d > 0.065f)
                ++steps;
            sum += d;
            if (h.nearestKey != 0 && steps >= 3)
            {
                const float o = std::fabs (e.pitch - h.pitch);
                const float direction = e.pitch > h.pitch ? 1.0f : (e.pitch < h.pitch ? -1.0f : 0.0f);
                int32_t m = -1;
                // The key must still have been sounding in the last hop's output; otherwise there
                // is no note to carry on, and the search goes further back.
                for (int32_t l = 0; l < mapCount; ++l)
                    if (keyMap[l].out == h.nearestKey)
                    {
                        m = l;
                        break;
                    }
                // With o = 1.0 the path may be up to 1.3 long. The first harmonic has to move the
                // same way by 0.48, so a median that shifted through the upper harmonics alone
                // does not pass.
                if (o >= 0.72f && sum - o <= 0.3f
                    && direction * (e.firstHarmonicPitch - h.firstHarmonicPitch) >= 0.48f && m >= 0)
                {
                    glide.key = h.nearestKey;
                    glide.startTime = t;
                    // One hop back, so a glide that finds no matching note in its first hop is
                    // already 128 samples idle.
                    glide.lastMatch = t - 128;
                    glide.startPitch = h.pitch;
                    glide.currentPitch = e.pitch;
                    // The input keys of the other notes sounding at the start, which the glide
                    // must not swallow.
                    for (int32_t l = 0; l < 6; ++l)
                        glide.others[l] = l < mapCount && l != m ? keyMap[l].in : 0;
                    return;
                }
            }
            v = std::max (v, h.level);
            f = h.pitch;
        }
    }

    void PeriodCheck::Apply (TrackerFrame& frame, bool removed, float hint) noexcept
    {
        const uint64_t t = frame.header;
        HarmonicLevels harmonics;
        PeriodEstimate e;
        analyser.Estimate (e, repluckKeying ? &harmonics : nullptr, hint);
        const int32_t repluckNote = repluckKeying ? repluck.Update (t, rate, e, harmonics, hint) : -1;

        // An agreement of 0.65 lets four harmonics of six pass but not three of five.
        const bool stable = e.count >= 2 && e.agreement >= 0.65f && std::fabs (e.firstHarmonicPitch - e.pitch) < 0.55f
                            && e.mismatch < 0.055f && e.slopeMismatch < 0.24f && std::fabs (e.pitch - hint) < 0.55f;
        if (e.count >= 3 && ! removed && glide.key == 0 && stable)
            DetectGlide (e, t);
        // Ends the glide on a jump since the last hop, a total move of 5 semitones, a poor repeat,
        // a removed note or after 145 ms. The last hop's map still ties the input key to the
        // glide's key, so the note goes on under it.
        if (glide.key != 0
            && ! (e.count >= 2 && std::fabs (e.pitch - glide.currentPitch) < 0.65f
                  && std::fabs (e.pitch - glide.startPitch) < 5.0f && e.mismatch < 0.085f && ! removed
                  && e.slopeMismatch < 0.28f && t - glide.startTime <= glideLimit))
            glide = {};

        // Copied because the frame is rewritten in place, possibly with the glide's note ahead of
        // the rest.
        const TrackerFrame in = frame;
        frame.count = 0;
        KeyPair newMap[6] {};
        bool merged[6] {};
        if (glide.key != 0)
        {
            // A glide from 60 that has reached 61.5 takes in notes from 59.4 to 62.1.
            const float lo = std::min (e.pitch, glide.startPitch) - 0.6f;
            const float hi = std::max (e.pitch, glide.startPitch) + 0.6f;
            int32_t best = -1;
            for (int32_t i = 0; i < in.count; ++i)
            {
                const auto& note = in.notes[i];
                if (std::find (std::begin (glide.others), std::end (glide.others), note.key) != std::end (glide.others))
                    continue;
                // A note belongs to the glide when it had the glide's key in the last hop or lies
                // in its range.
                if (PreviousOutputKey (note.key) != glide.key && ! (note.pitch >= lo && note.pitch <= hi))
                    continue;
                // Each such note is taken out of the frame, and the one nearest the measured pitch
                // lends its input key to the map.
                merged[i] = true;
                if (best < 0 || std::fabs (note.pitch - e.pitch) < std::fabs (in.notes[best].pitch - e.pitch))
                    best = i;
            }
            bool goesOn = true;
            if (best >= 0)
                glide.lastMatch = t;
            else if (in.count == 6 || t - glide.lastMatch > idleLimit)
            {
                glide = {};
                std::fill (std::begin (merged), std::end (merged), false);
                goesOn = false;
            }
            if (goesOn)
            {
                // The glide's note is sent even when the tracker reports none for it, at the
                // measured pitch. The map then gets input key 0, which is not looked up later.
                frame.notes[0] = { glide.key, e.pitch, PitchFrequency (e.pitch) };
                frame.count = 1;
                newMap[0] = { best >= 0 ? in.notes[best].key : 0, glide.key };
                glide.currentPitch = e.pitch;
            }
        }

        for (int32_t i = 0; i < in.count; ++i)
        {
            if (merged[i])
                continue;
            const auto& note = in.notes[i];
            uint64_t key = PreviousOutputKey (note.key);
            // The glide's key is already in use by its own note, so another note mapped to it gets
            // a new one.
            if (key == 0 || key == glide.key)
                key = nextKey++;
            newMap[frame.count] = { note.key, key };
            frame.notes[frame.count++] = { key, note.pitch, note.frequency };
        }

        if (repluckKeying)
        {
            // keyMap is still the last hop's here, so a key missing from it started in this hop.
            for (int32_t i = 0; i < frame.count; ++i)
            {
                bool known = false;
                for (int32_t j = 0; j < mapCount; ++j)
                    known = known || keyMap[j].out == frame.notes[i].key;
                if (! known)
                    newNoteTimes[std::clamp (static_cast<int32_t> (std::lroundf (frame.notes[i].pitch)), 0, 127)] = t;
            }
            // A note that began within the last 25 ms is not keyed a second time for the same
            // pluck.
            if (repluckNote >= 0 && repluckNote <= 127 && ! removed
                && (newNoteTimes[repluckNote] == 0 || t - newNoteTimes[repluckNote] > newNoteLimit) && frame.count > 0)
            {
                const int32_t n = Nearest (frame, static_cast<float> (repluckNote), 0.55f);
                if (n >= 0)
                {
                    const uint64_t key = nextKey++;
                    // The glide takes over the new key, or the next hop would bring the old one
                    // back.
                    if (frame.notes[n].key == glide.key && glide.key != 0)
                        glide.key = key;
                    frame.notes[n].key = key;
                    // frame.notes and newMap share their indices, so both must change for the key
                    // to last beyond this hop.
                    newMap[n].out = key;
                    newNoteTimes[repluckNote] = t;
                }
            }
        }

        // Looked up after the re-keying, so the history holds the key that was sent out and a
        // later glide can find it in the map.
        const int32_t nearest = Nearest (frame, e.pitch, 0.34f);
        history[historyIndex] = { e.pitch, e.firstHarmonicPitch, e.level, nearest >= 0 ? frame.notes[nearest].key : 0,
                                  stable && ! removed };
        historyIndex = (historyIndex + 1) % 16;
        mapCount = frame.count;
        // Replaced last, because the key lookups and the test for new notes above read the
        // previous hop's pairs.
        std::copy (std::begin (newMap), std::end (newMap), std::begin (keyMap));
    }
}

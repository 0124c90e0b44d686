/*
 * Runs on top of a pluck motion engine and rewrites the keys of its frames. In each hop it takes
 * the pluck triggers, adds an octave onset trigger for low notes with exactly one note an octave
 * above, and runs the onset-pair analysis where a wanted trigger is present. The key state then
 * turns this evidence into keys. Flags and pairs are remembered by key and note number for one
 * hop, so that an unclear case can be looked at again in the next.
 */
#include "tracker_engine/stages/stringorder/StringOrderStream.h"

#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/NoteNumber.h"
#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/pluckmotion/PluckMotionStream.h"

#include <cmath>

namespace stringorder
{
    // The analyser makes this throw std::invalid_argument for rates other than 44100 and 48000. At
    // 44100 onsetGap is 837 samples.
    Stream::Stream (const StringOrderSettings& stageSettings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner)
        : StageStream (std::move (inner)),
          pluckState (rate, 0, 0u, false),
          orderAnalyser (rate),
          settings (stageSettings),
          keyState (rate),
          onsetGap (static_cast<uint64_t> (rate * 0.019))
    {
    }

    void Stream::AnalyseHop (StringOrderHop& out, const TrackerFrame& inner) noexcept
    {
        const uint64_t now = inner.header;
        // This must come first: the frame and the pluck flags used below are read from pluckHop.
        pluckState.AnalyseHop (pluckHop, inner);
        out = {};
        out.frame = pluckHop.mergeFrame;
        const TrackerFrame& frame = out.frame;
        const auto testMask = static_cast<int32_t> (settings.testMask);
        std::array<MemoryEntry, TrackerFrame::kMaximumNotes> next {};
        for (int32_t i = 0; i < stages::ValidCount (frame); ++i)
        {
            const uint64_t key = frame.notes[i].key;
            const int32_t p = stages::NoteNumber (frame.notes[i].pitch);
            const MemoryEntry* match = nullptr;
            // Key and number must both match, so a note whose number changed starts without
            // memory.
            for (const auto& e : entries)
                if (e.key == key && e.pitch == p)
                    match = &e;
            auto& evidence = out.notes[static_cast<size_t> (i)];
            int32_t flags = pluckHop.notes[static_cast<size_t> (i)].flags;
            int32_t carried = settings.carryFlags && match != nullptr ? match->flags : 0;
            int32_t upper = 0;
            for (int32_t j = 0; j < stages::ValidCount (frame); ++j)
                upper += stages::NoteNumber (frame.notes[j].pitch) == p + 12 ? 1 : 0;
            const bool low = p >= StringOrderAnalyser::kLowestNote && p <= StringOrderAnalyser::kHighestNote;
            if ((settings.testMask & kOctaveOnset) != 0 && low && upper == 1 && match != nullptr)
            {
                const auto n = static_cast<size_t> (p);
                const bool onset = orderAnalyser.OctaveOnsetTest (p);
                // Only a rising edge raises the flag, and at 44100 at least 838 samples after the
                // last one accepted. onsetActive follows the test even when the gap refuses the
                // onset, so the test must turn false before another try.
                if (onset && ! onsetActive[n] && now - lastOnset[n] > onsetGap)
                {
                    flags |= kOctaveOnset;
                    lastOnset[n] = now;
                }
                onsetActive[n] = onset;
            }
            else
            {
                if (low)
                    onsetActive[static_cast<size_t> (p)] = false;
                // Without exactly one octave note the pluck flags are dropped too, and the note is
                // not analysed.
                if (upper != 1)
                    flags = carried = 0;
            }
            evidence.flags = flags;
            evidence.carriedFlags = carried;

            if (((flags | carried) & testMask) != 0)
            {
                const uint32_t ownMask = (flags & testMask) != 0 ? settings.analysisMask : 0u;
                const uint32_t carriedMask = (carried & testMask) != 0 ? settings.analysisMask : 0u;
                // The pairs kept from the hop before guide the carried search; carried flags exist
                // only where match does.
                const auto pairs = orderAnalyser.AnalyseOnsetPairs (p, ownMask, carriedMask,
                                                                    match != nullptr ? match->own : OnsetPairBlocks {});
                evidence.own = pairs.own;
                evidence.carried = pairs.carried;
            }

            // Only this hop's own flags are remembered, not the carried ones, so a trigger is
            // carried once at most.
            int32_t remembered = flags;
            if (settings.balanceTest && (settings.sideMode == 1 || settings.sideMode == 2))
            {
                const auto& block = evidence.own[static_cast<size_t> (settings.variant)];
                const float x = settings.balanceWeight * block.group[0].score;
                const float y = block.group[1].score;
                // Scores 2 and 5 give 2.72 / 7.28 = 0.37, a clear order, and nothing is carried
                // on. Two zero scores give 0 and keep the flags.
                if (std::abs (x - y) / (x + y + 1.0e-9f) >= settings.balanceThreshold)
                    remembered = 0;
            }
            next[static_cast<size_t> (i)] = { key, p, remembered, evidence.own };
        }
        // Replaced only after the loop, because match points into entries. An empty frame clears
        // this memory.
        entries = next;
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        // The analysis runs before Assign changes the keys, so entries are stored and matched by
        // the keys that come in.
        AnalyseHop (hop, frame);
        frame = keyState.Assign (hop, settings);
    }

    void Stream::ResetStage() noexcept
    {
        pluckState.Reset();
        orderAnalyser.Reset();
        entries = {};
        lastOnset.fill (0);
        onsetActive.fill (false);
        keyState.Reset();
    }

    // Profiles without a case keep the default settings.
    StringOrderSettings SettingsForProfile (int profile) noexcept
    {
        StringOrderSettings s;
        switch (profile)
        {
            case 6:
                // Mode 0 records no candidate, so carried evidence would not be used.
                s.sideMode = 0;
                s.carryFlags = false;
                break;
            case 7: s.sideMode = 2; break;
            case 8: s.sideMode = 3; break;
            case 9: s.sideMode = 4; break;
            case 10:
                s.variant = 1;
                // Bits 1 and 2: the deciding variant, and variant 2 for the lag check.
                s.analysisMask = 6;
                break;
            case 11:
                s.variant = 2;
                // Variant 2 decides and is also the lag check's reference. Mode 1 picks the group
                // by the same scores, so the check compares a lag with itself.
                s.analysisMask = 4;
                break;
            case 12:
                s.testMask = 3;
                s.analysisMask = 1;
                s.minOddStrength = 0.88f;
                s.minOddExcess = 0.2f;
                s.minOddShare = 0.57f;
                s.balanceThreshold = 0.06f;
                // Mask 1 leaves variant 2 out, and with its lag at 0 the check would refuse each
                // onset.
                s.lagCheck = false;
                break;
            case 14: s.testMask = 7; break;
            case 15: s.testMask = 15; break;
            case 16:
                s.sideMode = 0;
                s.analysisMask = 1;
                s.carryFlags = false;
                // With these limits the age of the odd onset is what mainly decides.
                s.minOddStrength = -1.0f;
                s.minOddExcess = -1.0f;
                s.minOddShare = 0.0f;
                s.lagCheck = false;
                break;
            default: break;
        }
        return s;
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        const auto& rule = stages::handon::stringorder;
        if (const auto handedOn = stages::HandedOnProfile (rule, profile, rate))
            return pluckmotion::Create (*handedOn, text, rate);
        const auto integerRate = static_cast<int32_t> (rate);
        // Both stages get the rate cut to a whole number, so they count time alike: 44100.5
        // becomes 44100 for both.
        auto inner = pluckmotion::Create (rule.innerProfile, text, static_cast<double> (integerRate));
        return std::make_unique<Stream> (SettingsForProfile (profile), integerRate, std::move (inner));
    }
}

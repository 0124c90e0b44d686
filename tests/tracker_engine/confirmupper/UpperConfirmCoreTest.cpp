/*
 * Pushes rendered and plucked signals through the confirmation core and the gate, and checks which
 * upper notes come out and at which hop. In each hop of 128 samples the samples go in first, then
 * the core proposes notes on top of an inner frame, then the gate judges the proposal with the
 * core's own analyser. Core and gate state both carry history from hop to hop, so hops must run in
 * order, and a repeated run needs a reset core and a fresh gate.
 */
#include "tracker_engine/stages/confirmupper/UpperConfirmCore.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/confirmupper/UpperGate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace
{
    using confirmupper::GateSettingsForProfile;
    using confirmupper::GateUpperNotes;
    using confirmupper::UpperConfirmCore;
    using confirmupper::UpperGateState;

    // The top byte 0xf9 marks keys handed out by the core; the low bits number the proposal, so
    // the first is kTag | 1.
    constexpr uint64_t kTag = 0xf900000000000000ULL;

    struct Outcome
    {
        // The first hop whose proposal holds the note an octave above the low note, and the first whose gated frame
        // does (0 for none).
        int32_t proposedHop = 0;
        int32_t gatedHop = 0;
        uint64_t proposedKey = 0;
        std::vector<TrackerFrame> gated;
    };

    // Runs the core and the profile-3 gate over the signal with an inner frame that holds only the low note.
    Outcome RunGated (UpperConfirmCore& core, const std::vector<float>& signal, float lowPitch, int32_t rate)
    {
        Outcome outcome;
        // The gate state lives for one run, so a second call starts without candidates and only
        // the core can carry anything over.
        UpperGateState gate;
        const auto settings = GateSettingsForProfile (3, rate);
        // Whole hops only: 22050 samples give 172 hops, and the last 34 samples are not played.
        const auto hops = static_cast<int32_t> (signal.size() / 128);
        const auto upper = static_cast<float> (std::lround (lowPitch) + 12);
        for (int32_t hop = 1; hop <= hops; ++hop)
        {
            for (size_t t = static_cast<size_t> (hop - 1) * 128; t < static_cast<size_t> (hop) * 128; ++t)
                core.PushSample (signal[t]);
            TrackerFrame inner;
            // The header is the number of samples pushed in this run, the current hop included;
            // the gate stamps its candidates with it.
            inner.header = 128 * static_cast<uint64_t> (hop);
            inner.count = 1;
            inner.notes[0] = { 7, lowPitch, static_cast<float> (live::NoteFrequency (lowPitch)) };
            const auto proposed = core.Propose (inner);
            const auto out = GateUpperNotes (gate, inner, proposed, settings, core.GateAnalyser(), nullptr);
            outcome.gated.push_back (out);
            // Slot 0 holds the inner low note, so the search for added notes starts at 1.
            for (int32_t i = 1; i < proposed.count; ++i)
                if (proposed.notes[i].pitch == upper && outcome.proposedHop == 0)
                {
                    outcome.proposedHop = hop;
                    outcome.proposedKey = proposed.notes[i].key;
                }
            for (int32_t i = 1; i < out.count; ++i)
                if (out.notes[i].pitch == upper && outcome.gatedHop == 0)
                    outcome.gatedHop = hop;
        }
        return outcome;
    }
}

// The octave of a sounding low note entering 100 ms in is proposed within a few hops under the first 0xF9 key, and
// the gate lets it through two hops later; the low note alone proposes nothing. Reset repeats the run exactly.
TEST (UpperConfirmCore, ConfirmsAnOctaveEnteringOverALowNote)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const auto octave = RenderHarmonicTones ({ { 45, 0.3f, 0, 3.0f }, { 57, 0.2f, rate / 10, 3.0f } }, rate / 2, rate);
        const auto alone = RenderHarmonicTones ({ { 45, 0.3f, 0, 3.0f } }, rate / 2, rate);
        auto core = std::make_unique<UpperConfirmCore> (rate);
        const auto first = RunGated (*core, octave, 45.0f, rate);
        // The hop that contains the octave's first sample: at 44.1 kHz it enters at 4410, and 4410
        // / 128 + 1 = 35, whose samples run from 4352 to 4479.
        const int32_t entryHop = rate / 10 / 128 + 1;
        EXPECT_GE (first.proposedHop, entryHop) << rate;
        EXPECT_LE (first.proposedHop, entryHop + 8) << rate;
        EXPECT_EQ (first.proposedKey, kTag | 1);
        // Profile 3 waits two hops after a candidate appears before it is judged.
        EXPECT_EQ (first.gatedHop, first.proposedHop + 2) << rate;

        // RunGated brings its own gate state, so a difference in the second run would come from
        // something the core kept across Reset.
        core->Reset();
        const auto again = RunGated (*core, octave, 45.0f, rate);
        ASSERT_EQ (again.gated.size(), first.gated.size());
        EXPECT_EQ (std::memcmp (again.gated.data(), first.gated.data(), first.gated.size() * sizeof (TrackerFrame)), 0);

        auto quiet = std::make_unique<UpperConfirmCore> (rate);
        const auto steady = RunGated (*quiet, alone, 45.0f, rate);
        EXPECT_EQ (steady.proposedHop, 0) << rate;
        EXPECT_EQ (steady.gatedHop, 0) << rate;
    }
}

// The same with plucked strings: A2 ringing, A3 plucked on another string 0.3 s later.
TEST (UpperConfirmCore, ConfirmsAPluckedOctave)
{
    const int32_t rate = 48000;
    PluckedGuitar guitar (rate, 11);
    PluckedNote low;
    low.duration = 1.0;
    low.string = 1;
    low.pitch = 45.0;
    PluckedNote octave = low;
    octave.onset = 0.3;
    octave.duration = 0.6;
    octave.string = 3;
    octave.pitch = 57.0;
    guitar.Add (low);
    guitar.Add (octave);
    const auto recording = guitar.Play (0.8);
    auto core = std::make_unique<UpperConfirmCore> (rate);
    const auto outcome = RunGated (*core, recording.mono, 45.0f, rate);
    // 14400 / 128 is 112.5, so the pluck falls in hop 113 and the proposal may come as late as hop
    // 121.
    const int32_t entryHop = static_cast<int32_t> (0.3 * rate / 128) + 1;
    EXPECT_GE (outcome.proposedHop, entryHop);
    EXPECT_LE (outcome.proposedHop, entryHop + 8);
    EXPECT_EQ (outcome.gatedHop, outcome.proposedHop + 2);
}

TEST (UpperConfirmCore, ProposingAllocatesNothing)
{
    const int32_t rate = 44100;
    const auto signal = RenderHarmonicTones ({ { 45, 0.3f, 0, 3.0f }, { 50, 0.2f, 0, 3.0f }, { 57, 0.2f, rate / 10, 3.0f } }, rate / 4, rate);
    auto core = std::make_unique<UpperConfirmCore> (rate);
    UpperGateState gate;
    // The signal and the core are built before counting starts, since both allocate. The scope
    // then covers the pushes, the proposals, the gate and Reset.
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        // 11025 samples give 86 hops and the octave enters in hop 35, so the count also covers
        // hops in which it sounds.
        for (size_t hop = 1; hop * 128 <= signal.size(); ++hop)
        {
            for (size_t t = (hop - 1) * 128; t < hop * 128; ++t)
                core->PushSample (signal[t]);
            TrackerFrame inner;
            inner.header = 128 * hop;
            inner.count = 2;
            inner.notes[0] = { 7, 45.0f, 110.0f };
            inner.notes[1] = { 8, 50.0f, 146.8f };
            GateUpperNotes (gate, inner, core->Propose (inner), GateSettingsForProfile (3, rate), core->GateAnalyser(), nullptr);
        }
        core->Reset();
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

// NaN and infinite samples count as silence; a frame whose count is past its room is read as six notes, and a note
// whose pitch is no number passes through untouched.
TEST (UpperConfirmCore, NonFiniteInputIsSilence)
{
    const int32_t rate = 44100;
    auto clean = RenderHarmonicTones ({ { 45, 0.3f, 0, 3.0f }, { 57, 0.2f, rate / 10, 3.0f } }, rate / 2, rate);
    auto spoilt = clean;
    for (size_t t = 3000; t < clean.size(); t += 1777)
    {
        // Both signals change at the same places, to zero here and to NaN or minus infinity in the
        // other, so equal output means that such a sample acts just as a zero does. For 3000 the
        // quotient is 1, which is odd and gives minus infinity; 4777 gives NaN.
        clean[t] = 0.0f;
        spoilt[t] = (t / 1777) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
    }
    auto a = std::make_unique<UpperConfirmCore> (rate);
    auto b = std::make_unique<UpperConfirmCore> (rate);
    const auto expected = RunGated (*a, clean, 45.0f, rate);
    const auto actual = RunGated (*b, spoilt, 45.0f, rate);
    // Without a gated octave the two runs could match merely because neither let anything through.
    ASSERT_NE (expected.gatedHop, 0);
    ASSERT_EQ (actual.gated.size(), expected.gated.size());
    EXPECT_EQ (std::memcmp (actual.gated.data(), expected.gated.data(), expected.gated.size() * sizeof (TrackerFrame)), 0);

    TrackerFrame odd;
    odd.header = 128 * 4000;
    // Nine exceeds the six slots; the four notes not set here keep their default values.
    odd.count = 9;
    odd.notes[0] = { 7, std::numeric_limits<float>::quiet_NaN(), 0.0f };
    odd.notes[1] = { 8, 45.0f, 110.0f };
    UpperGateState gate;
    const auto proposed = b->Propose (odd);
    EXPECT_EQ (proposed.count, 6);
    EXPECT_EQ (proposed.notes[0].key, 7u);
    const auto out = GateUpperNotes (gate, odd, proposed, GateSettingsForProfile (3, rate), b->GateAnalyser(), nullptr);
    EXPECT_EQ (out.count, 6);
    EXPECT_EQ (out.notes[0].key, 7u);
}

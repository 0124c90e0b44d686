#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/jointpick/JointPickAnalyser.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

using jointpick::JointPickAnalyser;
using jointpick::PairEvidence;

namespace
{
    void ExpectNeutral (const PairEvidence& e, int32_t pitch)
    {
        EXPECT_EQ (e.pitch, pitch);
        EXPECT_EQ (e.onset, 0);
        EXPECT_EQ (e.secondOnset, 0);
        EXPECT_EQ (e.evenCount, 0);
        EXPECT_EQ (e.evenRatio, 0.0f);
        EXPECT_EQ (e.evenGain, 0.0f);
        EXPECT_EQ (e.oddRatio, 0.0f);
        EXPECT_EQ (e.probeRatio, 0.0f);
        EXPECT_EQ (e.evenSnr, 0.0f);
        EXPECT_EQ (e.onsetStrength, 0.0f);
    }

    // Feeds the signal hop by hop and evaluates the pitch against the frame after the last hop.
    PairEvidence EvaluateAfter (JointPickAnalyser& analyser, const std::vector<float>& signal, int32_t pitch,
                                const TrackerFrame& frame = {})
    {
        for (size_t at = 0; at + live::kHopLength <= signal.size(); at += live::kHopLength)
        {
            analyser.PushBlock (signal.data() + at, live::kHopLength);
            analyser.AnalyseHop();
        }
        return analyser.EvaluatePair (pitch, frame);
    }
}

TEST (JointPickAnalyser, WindowsByRateAndNote)
{
    for (const auto& [rate, lengths] : { std::pair { 44100, std::array { 144, 220, 330 } }, std::pair { 48000, std::array { 156, 240, 360 } } })
    {
        const auto analyser = std::make_unique<JointPickAnalyser> (rate);
        for (int32_t l = 0; l < 3; ++l)
            EXPECT_EQ (analyser->WindowLength (l), lengths[static_cast<size_t> (l)]) << rate;
    }
    // Windows of 30, 20 and 13 ms hold about three periods of the notes that use them.
    for (const auto& [note, window] : { std::pair { 40, 2 }, { 46, 2 }, { 47, 1 }, { 53, 1 }, { 54, 0 }, { 66, 0 } })
        EXPECT_EQ (JointPickAnalyser::WindowIndex (note), window) << note;
}

TEST (JointPickAnalyser, EvenHarmonicsSharedWithOtherNotes)
{
    const auto analyser = std::make_unique<JointPickAnalyser> (44100);
    const auto flags = [&] (int32_t other) {
        std::array<int, 5> out {};
        for (int32_t e = 0; e < 5; ++e)
            out[static_cast<size_t> (e)] = analyser->SharesEvenHarmonic (40, other, e) ? 1 : 0;
        return out;
    };
    EXPECT_EQ (flags (47), (std::array { 0, 0, 1, 0, 0 }));
    EXPECT_EQ (flags (28), (std::array { 1, 1, 1, 0, 0 }));
    EXPECT_EQ (flags (64), (std::array { 0, 1, 0, 1, 0 }));
    // The low note itself and its octave are what the analysis looks for, not interference.
    EXPECT_EQ (flags (40), (std::array { 0, 0, 0, 0, 0 }));
    EXPECT_EQ (flags (52), (std::array { 0, 0, 0, 0, 0 }));
}

TEST (JointPickAnalyser, NeutralOutsideTheLowNotesAndBeforeTwentyFourHops)
{
    constexpr int32_t rate = 44100;
    const auto analyser = std::make_unique<JointPickAnalyser> (rate);
    // E2 with E3 joining 6 hops later: evidence as soon as the analyser is ready.
    const std::vector<float> signal = RenderHarmonicTones ({ { 40, 0.3f, 8 * 128 }, { 52, 0.3f, 14 * 128 } }, 23 * 128, rate);
    ExpectNeutral (EvaluateAfter (*analyser, signal, 40), 40);
    // The 24th hop.
    analyser->PushBlock (nullptr, 128);
    analyser->AnalyseHop();
    EXPECT_NE (analyser->EvaluatePair (40, {}).onset, 0);
    for (const int32_t pitch : { 39, 67 })
        ExpectNeutral (analyser->EvaluatePair (pitch, {}), pitch);
}

TEST (JointPickAnalyser, SilenceAfterResetTakesTheFirstUsablePair)
{
    const auto analyser = std::make_unique<JointPickAnalyser> (44100);
    analyser->PushBlock (RenderHarmonicTones ({ { 45, 0.5f, 0 } }, 4000, 44100).data(), 4000);
    analyser->AnalyseHop();
    analyser->Reset();
    for (int32_t hop = 0; hop < 30; ++hop)
    {
        analyser->PushBlock (nullptr, live::kHopLength);
        analyser->AnalyseHop();
    }
    // The 13 ms window's second onsets 3 and 4 are not told apart from onset 6; the 30 ms window's template 3 is
    // empty, so its pair (6, 3) is scored, with nothing to measure.
    ExpectNeutral (analyser->EvaluatePair (60, {}), 60);
    const PairEvidence low = analyser->EvaluatePair (40, {});
    EXPECT_EQ (low.pitch, 40);
    EXPECT_EQ (low.onset, 6);
    EXPECT_EQ (low.secondOnset, 3);
    EXPECT_EQ (low.evenCount, 0);
    EXPECT_EQ (low.evenRatio, 0.0f);
    EXPECT_EQ (low.oddRatio, 0.0f);
    EXPECT_EQ (low.onsetStrength, 0.0f);
}

TEST (JointPickAnalyser, RejectsRatesItHasNoWindowsFor)
{
    EXPECT_THROW (JointPickAnalyser (32000), std::invalid_argument);
}

TEST (JointPickAnalyser, AnOctaveJoiningAYoungLowNoteIsASecondOnsetInTheEvenHarmonics)
{
    // The low note started 15 hops before the evaluation, its octave 8 hops after it.
    constexpr int64_t lowStart = 20 * 128;
    constexpr int64_t upperStart = lowStart + 8 * 128;
    constexpr int64_t length = lowStart + 15 * 128;
    for (const int32_t rate : { 44100, 48000 })
        for (const int32_t low : { 40, 50, 55 })
        {
            const auto withOctave = std::make_unique<JointPickAnalyser> (rate);
            const auto alone = std::make_unique<JointPickAnalyser> (rate);
            const PairEvidence joint = EvaluateAfter (
                *withOctave, RenderHarmonicTones ({ { low, 0.3f, lowStart }, { low + 12, 0.3f, upperStart } }, length, rate), low);
            const PairEvidence single = EvaluateAfter (*alone, RenderHarmonicTones ({ { low, 0.3f, lowStart } }, length, rate), low);
            SCOPED_TRACE (testing::Message() << rate << " Hz, MIDI " << low);
            // Template m describes an onset about m - 1 hops ago, seen through the window.
            EXPECT_GE (joint.onset, 13);
            EXPECT_LE (joint.onset, 16);
            EXPECT_GE (joint.secondOnset, 6);
            EXPECT_LE (joint.secondOnset, 8);
            EXPECT_GE (joint.evenCount, 4);
            EXPECT_GT (joint.evenGain, 0.2f);
            EXPECT_GT (joint.evenRatio, joint.oddRatio);
            EXPECT_GT (joint.evenSnr, 3.0f);
            EXPECT_LE (single.evenCount, 2);
            EXPECT_LT (single.evenGain, 0.1f);
            EXPECT_GE (single.onset, 13);
            EXPECT_LE (single.onset, 16);
        }
}

TEST (JointPickAnalyser, EvenHarmonicsAnotherNoteCoversCountLess)
{
    constexpr int32_t rate = 48000;
    const auto analyser = std::make_unique<JointPickAnalyser> (rate);
    const PairEvidence plain = EvaluateAfter (
        *analyser, RenderHarmonicTones ({ { 40, 0.3f, 20 * 128 }, { 52, 0.3f, 28 * 128 } }, 35 * 128, rate), 40);
    ASSERT_GT (plain.evenRatio, 0.0f);

    const auto same = [&] (const PairEvidence& e) {
        EXPECT_EQ (e.onset, plain.onset);
        EXPECT_EQ (e.secondOnset, plain.secondOnset);
        EXPECT_EQ (e.evenCount, plain.evenCount);
        EXPECT_EQ (e.evenRatio, plain.evenRatio);
        EXPECT_EQ (e.evenGain, plain.evenGain);
        EXPECT_EQ (e.evenSnr, plain.evenSnr);
    };
    // The low note and its octave are what the analysis is about.
    same (analyser->EvaluatePair (40, octave_test::Frame (0, { { 1, 40.0f }, { 2, 52.2f } })));
    // A count beyond six and pitches that are no notes read as the six notes they can be.
    TrackerFrame odd = octave_test::Frame (0, { { 1, std::nanf ("") }, { 2, -3.0f }, { 3, 1.0e9f } });
    odd.count = 99;
    same (analyser->EvaluatePair (40, odd));

    // B2 has a partial at E2's sixth harmonic.
    const PairEvidence covered = analyser->EvaluatePair (40, octave_test::Frame (0, { { 1, 40.0f }, { 3, 47.0f } }));
    EXPECT_LT (covered.evenRatio, plain.evenRatio);
    EXPECT_EQ (covered.oddRatio, plain.oddRatio);
}

TEST (JointPickAnalyser, PluckedOctaveOverAPluckedLowString)
{
    constexpr int32_t rate = 44100;
    const auto evaluate = [&] (bool withOctave) {
        PluckedGuitar guitar (rate, 7);
        const auto pluck = [&] (int32_t hop, int string, double pitch) {
            PluckedNote note;
            note.onset = hop * 128.0 / rate;
            note.duration = 1.0;
            note.string = string;
            note.pitch = pitch;
            guitar.Add (note);
        };
        pluck (20, 0, 40.0);
        if (withOctave)
            pluck (28, 2, 52.0);
        const auto analyser = std::make_unique<JointPickAnalyser> (rate);
        return EvaluateAfter (*analyser, guitar.Play (35 * 128.0 / rate).mono, 40);
    };
    const PairEvidence joint = evaluate (true);
    const PairEvidence single = evaluate (false);
    // A plucked string's even harmonics have some second-onset shape of their own; the octave's pick doubles it.
    EXPECT_GT (joint.evenRatio, 0.6f);
    EXPECT_GT (joint.evenRatio, 1.5f * single.evenRatio);
    EXPECT_GT (joint.evenRatio, joint.oddRatio);
    EXPECT_GE (joint.secondOnset, 6);
    EXPECT_LE (joint.secondOnset, 8);
}

#include "modules/framework/AudioBlock.h"
#include "tools/track_offline/OfflineModuleAPI.h"
#include "trackers/cello/FinalTracker3Module.h"
#include "trackers/highway/DFTModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    using NoteSet = FinalTracker3Module::NoteSet;
    using PeakList = FinalTracker3Module::PeakList;
    using ChainList = FinalTracker3Module::ChainList;

    constexpr int kRate = 44100;
    constexpr double kPi = 3.14159265358979323846;

    NoteSet Notes (std::initializer_list<float> values)
    {
        NoteSet set;
        for (const float v : values)
            set.push_back (v);
        return set;
    }

    struct Partial
    {
        double key;
        double amplitude;
    };

    // Partials of harmonic numbers first, first + step, ... up to count, each at amplitude / h.
    std::vector<float> Tone (std::initializer_list<Partial> notes, double seconds, int first = 1, int step = 1, int count = 10)
    {
        std::vector<float> samples (static_cast<size_t> (seconds * kRate), 0.0f);
        for (const auto& note : notes)
        {
            const double f0 = 440.0 * std::pow (2.0, (note.key - 69.0) / 12.0);
            for (int h = first; h <= count; h += step)
                for (size_t i = 0; i < samples.size(); ++i)
                    samples[i] += static_cast<float> (note.amplitude / h * std::sin (2.0 * kPi * h * f0 * i / kRate + h));
        }
        return samples;
    }

    // A note tracker of the range lowest..highest over its own spectrum module, fed hop by hop.
    struct TrackerRig
    {
        explicit TrackerRig (int32_t low = 36, int32_t high = 91) : lowest (low), highest (high)
        {
            spectrum.Prepare (false, kRate, 0);
            tracker.Prepare (false, kRate, 0);
            spectrum.gateLevelDb = -80.0;
            block.SetChannelCount (1);
        }

        // Runs the spectrum module over the samples; with track set, the tracker too after every hop.
        void Feed (const std::vector<float>& samples, bool track = false)
        {
            for (size_t first = 0; first + 256 <= samples.size(); first += 256)
            {
                std::copy (samples.begin() + (long) first, samples.begin() + (long) first + 256, block.monoPlane->samples);
                block.monoPlane->count = 256;
                spectrum.Process (&block, &frame, nullptr);
                if (track)
                    output = tracker.Process (&block, &frame, nullptr);
            }
        }

        const float* Short() const { return spectrum.spectra->shortWindow; }
        const float* Medium() const { return spectrum.spectra->midWindow; }
        const float* Long() const { return spectrum.spectra->longWindow; }
        void FindCandidates() { tracker.FindCandidates (Short(), Medium(), Long()); }

        OfflineModuleAPI api;
        std::atomic<int32_t> lowest;
        std::atomic<int32_t> highest;
        DFTModule spectrum { api };
        FinalTracker3Module tracker { api, &lowest, &highest, &spectrum };
        AudioBlock block { AudioBlock::none, 256 };
        SkelmorFrame frame;
        SkelmorFrame* output = nullptr;
    };

}

TEST (CelloPeakPicking, ReportsRefinedMaximaStrongestFirst)
{
    std::vector<float> y (2048, 0.0f);
    y[2] = 5.0f;       // too low a bin
    y[2047] = 5.0f;    // too high a bin
    y[100] = 1.0f;     // equal neighbours: exactly at the bin
    y[99] = y[101] = 0.5f;
    y[200] = y[201] = 2.0f; // a flat top
    y[300] = 3.0f;
    y[299] = 1.0f;
    y[301] = 2.0f;
    PeakList peaks;
    FinalTracker3Module::PickParabolicPeaks (y.data(), peaks, 10.0, 0.0);
    ASSERT_EQ (peaks.size(), 2);
    // Parabola through (299, 1), (300, 3), (301, 2): vertex at 300 + 1/6 with value 3 + 1/24.
    EXPECT_NEAR (peaks[0].frequency, 3001.6667f, 1e-2f);
    EXPECT_NEAR (peaks[0].magnitude, 3.0f + 1.0f / 24.0f, 1e-5f);
    EXPECT_FLOAT_EQ (peaks[1].frequency, 1000.0f);
    EXPECT_FLOAT_EQ (peaks[1].magnitude, 1.0f);

    // A threshold above every value adds nothing and leaves the list sorted.
    PeakList given;
    given.push_back ({ 5.0f, 1.0f });
    given.push_back ({ 6.0f, 3.0f });
    FinalTracker3Module::PickParabolicPeaks (y.data(), given, 10.0, 100.0);
    ASSERT_EQ (given.size(), 2);
    EXPECT_FLOAT_EQ (given[0].magnitude, 3.0f);
}

// Which gaps from the root a peak may follow at s = 100 Hz: the windows are (k - 0.03) s ± 1 Hz wide on either side.
TEST (CelloChainSearch, GapWindows)
{
    const std::vector<float> spectrum (4096, 0.0f);
    struct Case
    {
        float gap;
        bool chained;
    };
    for (const auto& c : { Case { 96.0f, false }, Case { 96.5f, true }, Case { 103.5f, true }, Case { 104.0f, false },
                           Case { 150.0f, false }, Case { 196.0f, false }, Case { 196.5f, true }, Case { 403.5f, true },
                           Case { 404.0f, false } })
    {
        const SpectralPeak peaks[] { { 0.0f, 100.0f }, { c.gap, 0.1f } };
        ChainList chain;
        float score[2] {};
        const auto estimate = FinalTracker3Module::EstimateFundamental (-80.0, peaks, 2, spectrum.data(), chain, score,
                                                                        100.0f, kRate);
        EXPECT_EQ (chain.size(), c.chained ? 1 : 0) << c.gap;
        // The peak's level at -20 dB against a floor of -80 dB.
        EXPECT_NEAR (score[0], c.chained ? 0.75f : 0.0f, 1e-5f) << c.gap;
        EXPECT_EQ (score[0], score[1]);
        EXPECT_EQ (estimate.strength > 0.0f, c.chained) << c.gap;
    }

    // Only the root: no chain and no estimate.
    const SpectralPeak root[] { { 0.0f, 100.0f } };
    ChainList chain;
    float score[2] { 1.0f, 1.0f };
    const auto alone = FinalTracker3Module::EstimateFundamental (-80.0, root, 1, spectrum.data(), chain, score, 100.0f, kRate);
    EXPECT_EQ (alone.fundamental, 0.0f);
    EXPECT_EQ (alone.strength, 0.0f);
    EXPECT_EQ (score[0], 0.0f);
}

// Peaks at 100 and 200 Hz: the second follows the first only while the first stands above the valley at 50 Hz.
TEST (CelloChainSearch, ValleyDecidesThePredecessor)
{
    const SpectralPeak peaks[] { { 0.0f, 100.0f }, { 100.0f, 0.1f }, { 200.0f, 0.1f } };
    for (const bool deepValley : { true, false })
    {
        std::vector<float> spectrum (4096, 0.0f);
        const double bin = 50.0 * 4096.0 / kRate;
        if (! deepValley)
            for (int b = (int) bin - 1; b <= (int) bin + 2; ++b)
                spectrum[(size_t) b] = 1.0f;
        ChainList chain;
        float score[2] {};
        const auto estimate = FinalTracker3Module::EstimateFundamental (-80.0, peaks, 3, spectrum.data(), chain, score,
                                                                        100.0f, kRate);
        ASSERT_EQ (chain.size(), deepValley ? 2 : 1) << deepValley;
        EXPECT_FLOAT_EQ (chain[0].frequency, 200.0f);
        // Either way the chain's partials are harmonics of 100 Hz.
        EXPECT_NEAR (estimate.fundamental, 100.0f, 0.01f);
    }

    // A chain whose estimate comes out at 20 Hz or lower keeps it, with no strength.
    const SpectralPeak low[] { { 0.0f, 100.0f }, { 15.0f, 0.1f }, { 30.0f, 0.1f } };
    const std::vector<float> flat (4096, 0.0f);
    ChainList chain;
    float score[2] {};
    const auto estimate = FinalTracker3Module::EstimateFundamental (-80.0, low, 3, flat.data(), chain, score, 15.0f, kRate);
    EXPECT_NEAR (estimate.fundamental, 15.0f, 0.01f);
    EXPECT_EQ (estimate.strength, 0.0f);
    EXPECT_GT (score[0], 0.0f);
}

TEST (CelloScoreMap, KeysAreTheirSums)
{
    FinalTracker3Module::ScoreMap map;
    auto* first = map.FindOrInsert (Notes ({ 1.0f, 2.0f }));
    ASSERT_NE (first, nullptr);
    first->score = 4.0f;
    EXPECT_EQ (map.FindOrInsert (Notes ({ 3.0f })), first);
    EXPECT_EQ (first->notes.size(), 2);
    auto* empty = map.FindOrInsert ({});
    EXPECT_EQ (map.FindOrInsert (Notes ({ -1.0f, 1.0f })), empty);
    map.FindOrInsert (Notes ({ 40.0f }));
    map.FindOrInsert (Notes ({ 0.5f }));
    ASSERT_EQ (map.size(), 4);
    for (int32_t i = 1; i < map.size(); ++i)
        EXPECT_LT (FinalTracker3Module::ScoreMap::KeySum (map[i - 1].notes), FinalTracker3Module::ScoreMap::KeySum (map[i].notes));
    for (int i = 0; map.size() < FinalTracker3Module::mapCapacity; ++i)
        map.FindOrInsert (Notes ({ 100.0f + i }));
    EXPECT_EQ (map.FindOrInsert (Notes ({ 1000.0f })), nullptr);
}

TEST (CelloCandidates, TrialsEveryThirdOfASemitone)
{
    for (const auto& [low, high, trials] : { std::tuple { 36, 91, 166 }, std::tuple { 28, 83, 166 }, std::tuple { 55, 100, 136 },
                                             std::tuple { 50, 49, 0 }, std::tuple { 50, 50, 1 } })
    {
        int count = 0;
        FinalTracker3Module::ScanTrials (low, high, [&count] (double) { ++count; });
        EXPECT_EQ (count, trials) << low << ".." << high;
    }
}

// Which chains pass as a note: a first harmonic, or two odd ones, before any harmonic above the seventh.
TEST (CelloCandidates, AcceptsChainsLedByOddHarmonics)
{
    struct Case
    {
        std::vector<int> harmonics;
        float score;
        bool accepted;
    };
    for (const auto& c : { Case { { 1, 2, 3 }, 1.0f, true }, Case { { 2, 4, 6 }, 5.0f, false }, Case { { 3, 5 }, 1.0f, true },
                           Case { { 2, 3, 4 }, 1.0f, false }, Case { { 2, 3, 4, 7 }, 1.0f, true }, Case { { 8, 9, 11 }, 1.0f, false },
                           Case { { 1 }, 0.0f, false } })
    {
        ChainList chain;
        for (auto h = c.harmonics.rbegin(); h != c.harmonics.rend(); ++h)
            chain.push_back ({ 100.0f * (float) *h, 1.0f });
        EXPECT_EQ (FinalTracker3Module::AcceptsChain (chain, 100.0f, c.score), c.accepted) << c.harmonics.front();
    }
}

// A tone of even harmonics only is the octave above, never its own fundamental; a candidate records its note, its
// chain and its support, and the indicator is half the best chain score.
TEST (CelloCandidates, RecordsNotesOfHarmonicChains)
{
    TrackerRig rig;
    rig.Feed (Tone ({ { 45.0, 0.2 } }, 0.2, 2, 2, 12));
    rig.FindCandidates();
    const auto& candidates = rig.tracker.channel.candidates;
    EXPECT_TRUE (candidates[45].matched.empty());
    ASSERT_FALSE (candidates[57].matched.empty());
    EXPECT_NEAR (candidates[57].frequency, 220.0f, 1.0f);
    EXPECT_FLOAT_EQ (candidates[57].support, (float) candidates[57].matched.size());
    float best = 0.0f;
    for (const auto& c : candidates)
        best = std::max (best, c.chainScore);
    EXPECT_FLOAT_EQ (rig.tracker.indicator.load(), 0.5f * best);

    // Once the tone stops, its support halves every hop.
    const float support = candidates[57].support;
    rig.Feed (std::vector<float> (4096, 0.0f));
    for (const float expected : { 0.5f, 0.25f, 0.125f })
    {
        rig.FindCandidates();
        EXPECT_FLOAT_EQ (candidates[57].support, expected * support);
    }
    EXPECT_EQ (rig.tracker.indicator.load(), 0.0f);

    // Nothing is tried when the range is empty.
    rig.Feed (Tone ({ { 57.0, 0.2 } }, 0.2));
    rig.highest = 30;
    rig.FindCandidates();
    for (const auto& c : candidates)
        EXPECT_TRUE (c.matched.empty());
}

TEST (CelloHypotheses, ScoresNoteSets)
{
    TrackerRig rig;
    rig.Feed (Tone ({ { 45.0, 0.2 } }, 0.2, 1, 1, 11));
    rig.FindCandidates();
    const float* medium = rig.Medium();
    const int32_t* labels = rig.tracker.channel.mediumLabels;
    const double alone = FinalTracker3Module::ScoreNoteSet (Notes ({ 45.0f }), medium, labels, kRate);
    EXPECT_GT (alone, 0.0);
    // A harmonic two notes share counts once.
    EXPECT_EQ (FinalTracker3Module::ScoreNoteSet (Notes ({ 45.0f, 45.0f }), medium, labels, kRate), alone);
    const double octave = FinalTracker3Module::ScoreNoteSet (Notes ({ 57.0f }), medium, labels, kRate);
    EXPECT_LT (FinalTracker3Module::ScoreNoteSet (Notes ({ 45.0f, 57.0f }), medium, labels, kRate), alone + 0.5 * octave);
    EXPECT_EQ (FinalTracker3Module::ScoreNoteSet ({}, medium, labels, kRate), 0.0);

    FinalTracker3Module::ScoreMap history;
    history.FindOrInsert (Notes ({ 45.2f }));
    EXPECT_TRUE (FinalTracker3Module::NotesInHistory (history, {}));
    EXPECT_TRUE (FinalTracker3Module::NotesInHistory (history, Notes ({ 45.6f })));
    EXPECT_FALSE (FinalTracker3Module::NotesInHistory (history, Notes ({ 45.7f })));
    EXPECT_FALSE (FinalTracker3Module::NotesInHistory (FinalTracker3Module::ScoreMap {}, Notes ({ 45.0f })));
}

// Each hop links to the hypotheses of the hop before: the first hop can only choose silence, a note follows silence
// from the second, and a double stop (a sixth) follows only a note of its own, from the third.
TEST (CelloHypotheses, PathsStartFromSilence)
{
    TrackerRig rig;
    rig.Feed (Tone ({ { 43.0, 0.2 }, { 52.0, 0.15 } }, 0.1));
    std::vector<int> counts;
    for (int hop = 0; hop < 5; ++hop)
    {
        rig.FindCandidates();
        counts.push_back (rig.tracker.ChooseNotes (rig.Short(), rig.Medium()).size());
        if (hop == 0)
        {
            for (const auto& entry : rig.tracker.channel.history[2])
                EXPECT_TRUE (entry.notes.empty());
        }
    }
    EXPECT_EQ (counts, (std::vector<int> { 0, 1, 1, 2, 2 }));
}

// Of two new notes the louder starts in its second hop; a note whose harmonics all lie on the other's never starts.
TEST (CelloVoices, SecondNewNoteWaitsForHarmonicsOfItsOwn)
{
    TrackerRig rig;
    rig.Feed (Tone ({ { 84.0, 0.2 } }, 0.1, 1, 1, 9));
    rig.tracker.indicator.store (1.0f);
    auto& detected = rig.tracker.workingFrame;
    detected.count = 2;
    InitVoice (detected.voices[0], 9001, 84, false, -1, 84.0f, 50.0f, 0.5f);
    InitVoice (detected.voices[1], 9002, 96, false, -1, 96.0f, 20.0f, 0.5f);
    std::vector<std::vector<int>> started;
    for (int hop = 0; hop < 3; ++hop)
    {
        rig.tracker.ConfirmVoices (rig.Medium());
        std::vector<int> ids;
        for (int i = 0; i < rig.tracker.outputFrame.count; ++i)
            ids.push_back (rig.tracker.outputFrame.voices[i].nid);
        started.push_back (ids);
        for (int i = 0; i < 2; ++i)
            UpdateVoice (detected.voices[i], 0.0f, detected.voices[i].NewestPitch(), detected.voices[i].NewestPressure(), 0.5f);
    }
    EXPECT_TRUE (started[0].empty());
    EXPECT_EQ (started[1], std::vector<int> { 9001 });
    EXPECT_EQ (started[2], std::vector<int> { 9001 });
    EXPECT_EQ (rig.tracker.outputFrame.voices[0].age, 2);

    // Below 10 kHz every harmonic of the octave lies on one of the note's first eleven.
    const double fa = 440.0 * std::pow (2.0, 15.0 / 12.0);
    EXPECT_EQ (FinalTracker3Module::ExclusiveHarmonicEnergy (rig.Medium(), 2.0 * fa, fa, kRate), 0.0);
    EXPECT_GT (FinalTracker3Module::ExclusiveHarmonicEnergy (rig.Medium(), fa, 2.0 * fa, kRate), 0.0);
}

// The voice stage on chosen notes: a new note becomes a voice in its hop, a note moved by about a semitone re-strikes
// under id + 10000, notes above 3000 Hz and a third note never become voices, and silence ends every voice.
TEST (CelloVoices, FollowChosenNotes)
{
    TrackerRig rig;
    rig.Feed (Tone ({ { 43.0, 0.2 }, { 50.0, 0.15 }, { 55.0, 0.1 } }, 0.1, 1, 1, 11));
    auto& tracker = rig.tracker;
    tracker.indicator.store (1.0f);
    auto& detected = tracker.workingFrame;

    tracker.UpdateVoices (Notes ({ 43.0f, 50.0f, 55.0f, 100.0f }), rig.Short(), rig.Medium());
    ASSERT_EQ (detected.count, 2);
    EXPECT_EQ (detected.voices[0].key, 43);
    EXPECT_EQ (detected.voices[1].key, 50);
    EXPECT_EQ (detected.voices[0].age, 1);
    tracker.ConfirmVoices (rig.Medium());
    EXPECT_EQ (tracker.outputFrame.count, 0);

    tracker.monophonic = true;
    tracker.UpdateVoices (Notes ({ 43.0f, 50.0f }), rig.Short(), rig.Medium());
    ASSERT_EQ (detected.count, 1);
    EXPECT_EQ (detected.voices[0].key, 43);
    tracker.ConfirmVoices (rig.Medium());
    ASSERT_EQ (tracker.outputFrame.count, 1);
    EXPECT_EQ (tracker.outputFrame.voices[0].age, 1);
    tracker.monophonic = false;

    // 43.2 heard as 43.8: 0.6 semitones, a new key, a re-strike.
    detected.voices[0].pitch[detected.voices[0].pitchHead] = 43.2f;
    for (auto& p : detected.voices[0].pressure)
        p = 1.0f;
    const int32_t id = detected.voices[0].nid;
    tracker.UpdateVoices (Notes ({ 43.8f }), rig.Short(), rig.Medium());
    ASSERT_EQ (detected.count, 1);
    EXPECT_EQ (detected.voices[0].nid, id + 10000);
    EXPECT_EQ (detected.voices[0].key, 44);
    tracker.ConfirmVoices (rig.Medium());
    ASSERT_EQ (tracker.outputFrame.count, 1);
    EXPECT_EQ (tracker.outputFrame.voices[0].nid, id + 10000);

    tracker.UpdateVoices ({}, rig.Short(), rig.Medium());
    tracker.ConfirmVoices (rig.Medium());
    EXPECT_EQ (detected.count, 0);
    EXPECT_EQ (tracker.outputFrame.count, 0);
}

// A held note that falls to less than half its level of eight hops before drops out, and leaves the newest history.
TEST (CelloVoices, DropoutLeavesTheHistory)
{
    TrackerRig rig;
    rig.Feed (Tone ({ { 43.0, 0.2 } }, 0.1, 1, 1, 11));
    auto& tracker = rig.tracker;
    tracker.UpdateVoices (Notes ({ 43.0f }), rig.Short(), rig.Medium());
    ASSERT_EQ (tracker.workingFrame.count, 1);
    for (auto& p : tracker.workingFrame.voices[0].pressure)
        p = 10000.0f;
    tracker.channel.history[2].FindOrInsert (Notes ({ 43.3f }))->accumulated = 5.0f;
    tracker.channel.history[2].FindOrInsert (Notes ({ 50.0f }))->accumulated = 5.0f;
    tracker.UpdateVoices (Notes ({ 43.0f }), rig.Short(), rig.Medium());
    EXPECT_EQ (tracker.workingFrame.count, 0);
    ASSERT_EQ (tracker.channel.history[2].size(), 1);
    EXPECT_EQ (tracker.channel.history[2][0].notes[0], 50.0f);
}

// The GATE knob: no voice starts while the indicator stands below it.
TEST (CelloVoices, GateHoldsNewVoices)
{
    for (const float gate : { 0.0f, 0.5f, 1e6f })
    {
        TrackerRig rig;
        rig.tracker.gateLevel = gate;
        rig.Feed (Tone ({ { 45.0, 0.2 } }, 0.5), true);
        ASSERT_NE (rig.output, nullptr);
        EXPECT_EQ (rig.output->count, gate < 1e6f ? 1 : 0) << gate;
        EXPECT_EQ (rig.output->flags, 512);
        EXPECT_NEAR (rig.output->msPerStep, 256.0f / kRate * 1000.0f, 1e-4f);
    }
}

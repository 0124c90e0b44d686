/*
 * These tests check how ChordAnalysis decides whether a candidate note is real or a phantom made
 * of the partials of other notes. ChordRig runs audio through FftAnalyser and hands each hop's
 * spectrum, with the frame of held notes, to PushSpectrum. AnalyseNote then searches for rivals
 * that could explain the candidate, while ScoreRival and ExplainByRival expose single steps of
 * that search. A verdict needs five spectra since the last Reset, a candidate in range and some
 * sign of the octave above. The audio is either steady harmonic tones or plucked strings.
 */
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/evidence/ChordAnalysis.h"
#include "tracker_engine/evidence/FftAnalyser.h"
#include "tracker_engine/evidence/UpperEvidenceAnalysis.h"
#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using agreement57::CandidateDetail;
using agreement57::ChordAnalysis;
using agreement57::ChordVerdict;
using agreement57::FftAnalyser;

namespace
{
    // The analyser receives a bare pointer to these weights; at namespace scope they outlive every
    // rig.
    const std::vector<float> kChordModel (57, 0.0f);

    // Only the pitch and the count are set. The notes must fit the frame's array, as nothing
    // checks it.
    TrackerFrame FrameOf (std::initializer_list<int32_t> notes)
    {
        TrackerFrame frame;
        for (const int32_t note : notes)
            frame.notes[frame.count++].pitch = static_cast<float> (note);
        return frame;
    }

    // A detail that lets the rival search run: the template analysis names the octave above as a rival.
    CandidateDetail SearchingDetail (int32_t note)
    {
        CandidateDetail detail;
        detail.rival0 = note + 12;
        // -1 stands for no second rival.
        detail.rival1 = -1;
        return detail;
    }

    // Pairs an analyser with a chord analysis of the same rate. Both keep their state between
    // calls to Run, so a test that wants a fresh chord history calls Reset on the chord itself.
    struct ChordRig
    {
        explicit ChordRig (int32_t rate)
            : analyser (std::make_unique<FftAnalyser> (rate, kChordModel.data())), chord (std::make_unique<ChordAnalysis> (rate))
        {
        }

        // Runs samples hop by hop with the same frame, calling hop after each PushSpectrum.
        void Run (const std::vector<float>& samples, const TrackerFrame& frame, const std::function<void (int32_t)>& hop = {})
        {
            // ComputeFeatures needs somewhere to write a row per candidate; the rows themselves
            // are not used here.
            std::vector<float> rows (FftAnalyser::kCandidates * FftAnalyser::kFeatures);
            // Stops at the last whole hop, so a remainder shorter than 128 samples is dropped.
            for (size_t first = 0, index = 0; first + 128 <= samples.size(); first += 128, ++index)
            {
                // The order matters: the hop is analysed once its samples are in, and PushSpectrum
                // reads the analyser after that, so moving it up would pair the frame with the
                // spectrum of the hop before.
                analyser->PushSamples (samples.data() + first, 128);
                analyser->AnalyseHop();
                analyser->ComputeFeatures (rows.data());
                chord->PushSpectrum (*analyser, frame);
                // An empty std::function throws when called, so the default argument has to be
                // tested for.
                if (hop)
                    hop (static_cast<int32_t> (index));
            }
        }

        std::unique_ptr<FftAnalyser> analyser;
        std::unique_ptr<ChordAnalysis> chord;
    };

    // Returns the exception's text, or an empty string if construction succeeds, so a rate
    // accepted by mistake fails the text comparison.
    template <typename Analysis>
    std::string ConstructionError (int32_t rate)
    {
        try
        {
            Analysis analysis (rate);
        }
        catch (const std::invalid_argument& e)
        {
            return e.what();
        }
        return "";
    }
}

TEST (ChordAnalysisTest, UnsupportedRatesThrowTheirTexts)
{
    for (const int32_t rate : { 22050, 32000, 96000 })
    {
        EXPECT_EQ (ConstructionError<ChordAnalysis> (rate), "Chord analysis requires 44.1 or 48 kHz");
        EXPECT_EQ (ConstructionError<agreement57::UpperEvidenceAnalysis> (rate), "Unsupported upper evidence rate");
    }
}

TEST (ChordAnalysisTest, VerdictsNeedACandidateInRangeAndFiveSpectra)
{
    ChordRig rig (44100);
    const auto samples = RenderHarmonicTones ({ { 45, 0.3f, 0 }, { 52, 0.3f, 0 } }, 128 * 12, 44100);
    const auto frame = FrameOf ({ 45, 52 });
    // In the second round the analyser is already warm, so the wait for five spectra can only come
    // from the chord analysis's own count, which Reset must set back.
    for (int round = 0; round < 2; ++round)
    {
        rig.chord->Reset();
        rig.Run (samples, frame, [&] (int32_t hop) {
            const ChordVerdict verdict = rig.chord->AnalyseNote (64, SearchingDetail (64));
            // Hops count from 0, so the fifth spectrum arrives at hop 4.
            EXPECT_EQ (verdict.valid, hop >= 4 ? 1 : 0) << "hop " << hop;
            // One note below the range and one above it. They must come back empty even once
            // enough spectra are in.
            for (const int32_t outside : { 51, 74 })
            {
                const ChordVerdict none = rig.chord->AnalyseNote (outside, SearchingDetail (outside));
                EXPECT_EQ (none.valid, 0);
                EXPECT_EQ (none.octaveSum, 0.0f);
                for (const auto* slot : { &none.bestHeld, &none.best, &none.bestResidual })
                {
                    EXPECT_EQ (slot->rival, -1);
                    EXPECT_EQ (slot->explainedScore, 0.0f);
                }
            }
        });
    }
}

TEST (ChordAnalysisTest, TheSearchRunsOnlyWithEvidenceOfAnOctaveAbove)
{
    ChordRig rig (44100);
    // MIDI 60 alone: nothing an octave up.
    rig.Run (RenderHarmonicTones ({ { 60, 0.3f, 0 } }, 128 * 10, 44100), FrameOf ({}));
    CandidateDetail plain;
    // With neither rival named, the detail gives no reason to search, which leaves the sound and
    // the held notes to decide.
    plain.rival0 = plain.rival1 = -1;
    EXPECT_EQ (rig.chord->AnalyseNote (60, plain).valid, 0);
    // Held an octave up: the search runs.
    rig.chord->PushSpectrum (*rig.analyser, FrameOf ({ 72 }));
    EXPECT_EQ (rig.chord->AnalyseNote (60, plain).valid, 1);

    // With the octave sounding, the detail decides: a strong octave-above score, or enough clear even harmonics.
    rig.chord->Reset();
    rig.Run (RenderHarmonicTones ({ { 60, 0.3f, 0 }, { 72, 0.3f, 0 } }, 128 * 10, 44100), FrameOf ({}));
    struct Case
    {
        float octaveAboveScore, strongEvenCount, evenQuality;
        uint8_t valid;
    };
    // The first two cases place the score's limit between 1.1 and 1.2. The rest set the score to
    // -20 to shut that path and test the other, which needs both conditions: two strong even
    // harmonics at quality 0.5 pass, but quality 0.49 fails, and so does a single harmonic at 0.9.
    for (const auto c : { Case { 1.2f, 0.0f, 0.0f, 1 }, Case { 1.1f, 0.0f, 0.0f, 0 }, Case { -20.0f, 2.0f, 0.5f, 1 },
                          Case { -20.0f, 2.0f, 0.49f, 0 }, Case { -20.0f, 1.0f, 0.9f, 0 } })
    {
        CandidateDetail detail = plain;
        detail.octaveAboveScore = c.octaveAboveScore;
        detail.strongEvenCount = c.strongEvenCount;
        detail.evenQuality = c.evenQuality;
        const ChordVerdict verdict = rig.chord->AnalyseNote (60, detail);
        EXPECT_EQ (verdict.valid, c.valid) << c.octaveAboveScore << " " << c.strongEvenCount << " " << c.evenQuality;
        // The octave sum is reported whether or not the search ran, so it must be positive for the
        // invalid cases too.
        EXPECT_GT (verdict.octaveSum, 0.0007f);
    }
}

TEST (ChordAnalysisTest, OctavesAndTheTopNoteAreNeverRivals)
{
    // The candidate's octaves below and above, two octaves up and MIDI 85 all sound and are held.
    for (const int32_t rate : { 44100, 48000 })
    {
        ChordRig rig (rate);
        const int32_t n = 61;
        const auto frame = FrameOf ({ n - 12, n + 12, n + 24, 85 });
        rig.Run (RenderHarmonicTones ({ { n - 12, 0.3f, 0 }, { n + 12, 0.3f, 0 }, { n + 24, 0.3f, 0 }, { 85, 0.3f, 0 } },
                                      128 * 10, rate),
                 frame);
        const ChordVerdict verdict = rig.chord->AnalyseNote (n, SearchingDetail (n));
        // Without a valid verdict the slots would keep a rival of -1 and the checks below would
        // pass without testing anything.
        ASSERT_EQ (verdict.valid, 1);
        for (const auto* slot : { &verdict.bestHeld, &verdict.best, &verdict.bestResidual })
            for (const int32_t never : { n - 12, n + 12, n + 24, 85 })
                EXPECT_NE (slot->rival, never) << rate;
        // The same notes score as rivals when asked directly, so only the exclusion keeps them out.
        EXPECT_GT (rig.chord->ScoreRival (n, n - 12).second, 0.00017f);
    }
}

TEST (ChordAnalysisTest, RivalScoresCountOnlyUnsharedClearPartials)
{
    ChordRig rig (44100);
    // In equal temperament 19 semitones are a ratio of 2.997, close enough to 3 for the partials
    // to coincide. Five semitones are 1.335, near 4/3: that note's partial 3 meets harmonic 4 of
    // n, while partials 1 and 2 fall between harmonics.
    const int32_t n = 57;
    // n + 19 shares every partial with n (its partials lie on n's harmonics 3, 6, ..., 24); n + 5 shares few.
    rig.Run (RenderHarmonicTones ({ { n, 0.3f, 0 }, { n + 19, 0.2f, 0 }, { n + 5, 0.2f, 0 } }, 128 * 10, 44100),
             FrameOf ({}));
    // The verdict is dropped. In these tests ScoreRival always follows an AnalyseNote for the same
    // candidate on the same spectra, an order to keep when adding cases.
    rig.chord->AnalyseNote (n, SearchingDetail (n));
    // The pair holds the number of partials that count and the score; a rival with nothing of its
    // own gets zero for both.
    EXPECT_EQ (rig.chord->ScoreRival (n, n + 19), std::make_pair (0, 0.0f));
    const auto fourth = rig.chord->ScoreRival (n, n + 5);
    EXPECT_GE (fourth.first, 2);
    EXPECT_GT (fourth.second, 0.00017f);

    // Held, a rival scores at least 0.0016 even with nothing of its own.
    rig.chord->PushSpectrum (*rig.analyser, FrameOf ({ n + 19 }));
    rig.chord->AnalyseNote (n, SearchingDetail (n));
    const auto held = rig.chord->ScoreRival (n, n + 19);
    // The minimum raises the score alone; the count of the rival's own partials stays at 0.
    EXPECT_EQ (held.first, 0);
    EXPECT_FLOAT_EQ (held.second, 0.0016f);
}

TEST (ChordAnalysisTest, SilentOddHarmonicsExplainNothing)
{
    ChordRig rig (48000);
    // Six hops of silence supply the five spectra, so the zeros below come from the sound and not
    // from a lack of history.
    rig.Run (std::vector<float> (128 * 6, 0.0f), FrameOf ({ 45 }));
    const auto explanation = rig.chord->ExplainByRival (64, 45);
    // The rival and whether it is held are still filled in, though there is no energy to explain.
    EXPECT_EQ (explanation.rival, 45);
    EXPECT_EQ (explanation.held, 1);
    // Scores that are shares of the candidate's energy would divide zero by zero here; a NaN would
    // fail the comparison with 0.
    for (const float value : { explanation.f0, explanation.f1, explanation.f2, explanation.f3, explanation.peak,
                               explanation.explainedScore, explanation.residualScore })
        EXPECT_EQ (value, 0.0f);
}

TEST (ChordAnalysisTest, APhantomOfTwoPluckedNotesIsExplainedAndAPlayedNoteIsNot)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> chord; // MIDI note, string
        int candidate;
    };
    // A2 and E3 put partials on E4's fundamental and odd harmonics; D3 and A3 on A4's.
    const Case cases[] { { "A2 E3 / E4", { { 45, 1 }, { 52, 3 } }, 64 }, { "D3 A3 / A4", { { 50, 2 }, { 57, 3 } }, 69 } };
    for (const int rate : { 44100, 48000 })
        for (const auto& c : cases)
        {
            // The chord at 20 ms; the candidate, when played, at 300 ms on the top string; the verdict 25 ms later, while the
            // candidate's onset is in the analysis's five spectra.
            std::array<ChordVerdict, 2> verdicts;
            // The two runs differ in one pluck, so a difference between their verdicts comes from
            // the candidate having been played.
            for (const bool played : { false, true })
            {
                PluckedGuitar guitar (rate, 7);
                const auto pluck = [&guitar] (double onset, int string, int pitch) {
                    PluckedNote note;
                    note.onset = onset;
                    note.duration = 1.0;
                    note.string = string;
                    note.pitch = pitch;
                    guitar.Add (note);
                };
                for (const auto& [pitch, string] : c.chord)
                    pluck (0.02, string, pitch);
                if (played)
                    pluck (0.3, 5, c.candidate);
                // The frame lists the chord in both runs and never the candidate, so the held
                // notes cannot give the answer away.
                TrackerFrame frame;
                for (const auto& [pitch, string] : c.chord)
                    frame.notes[frame.count++].pitch = static_cast<float> (pitch);
                ChordRig rig (rate);
                // At 44.1 kHz 0.325 · 44100 / 128 = 111.97 is cut to hop 111, which ends at 0.325
                // s; at 48 kHz it is hop 121, also ending at 0.325 s.
                const auto at = static_cast<int32_t> (0.325 * rate / 128);
                rig.Run (guitar.Play (0.4).mono, frame, [&] (int32_t hop) {
                    if (hop == at)
                        verdicts[played ? 1 : 0] = rig.chord->AnalyseNote (c.candidate, SearchingDetail (c.candidate));
                });
            }
            const auto& phantom = verdicts[0];
            const auto& real = verdicts[1];
            // Both searches must have run, or the scores compared below would be empty defaults.
            ASSERT_EQ (phantom.valid, 1);
            ASSERT_EQ (real.valid, 1);
            // The rival that explains the phantom has a partial on the candidate's fundamental.
            const double ratio = live::NoteFrequency (c.candidate) / live::NoteFrequency (phantom.best.rival);
            // For A2 under E4 the ratio is 2.997, which is 0.003 from a whole number. Equal
            // temperament keeps it from being exact, hence the tolerance of 0.02.
            EXPECT_NEAR (ratio, std::round (ratio), 0.02) << c.name << " at " << rate << ": rival " << phantom.best.rival;
            EXPECT_GT (phantom.best.explainedScore, 0.65f) << c.name << " at " << rate;
            EXPECT_GT (phantom.bestResidual.residualScore, 0.45f) << c.name << " at " << rate;
            // A played note keeps most of its own evidence.
            EXPECT_LT (real.bestResidual.residualScore, 0.4f) << c.name << " at " << rate;
            // Being under 0.4 is not enough by itself: a phantom residual of 0.46 requires the
            // played note to stay below 0.34, so the two remain clearly apart at both rates.
            EXPECT_LT (real.bestResidual.residualScore, phantom.bestResidual.residualScore - 0.12f) << c.name << " at " << rate;
        }
}

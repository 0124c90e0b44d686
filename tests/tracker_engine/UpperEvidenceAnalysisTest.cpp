/*
 * Checks how spectra pushed hop by hop turn into evidence for one note: a window of fresh even
 * harmonics with its scores, and up to two rival notes. Rendered tones pass through an FftAnalyser
 * into UpperEvidenceAnalysis, which keeps partial histories across hops. AnalyseNote then combines
 * these with a chord verdict, a candidate detail and a tracker frame, which the tests fill in by
 * hand. Enough hops must have been pushed before AnalyseNote reports anything.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/evidence/ChordAnalysis.h"
#include "tracker_engine/evidence/FftAnalyser.h"
#include "tracker_engine/evidence/UpperEvidenceAnalysis.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using agreement57::CandidateDetail;
using agreement57::ChordVerdict;
using agreement57::FftAnalyser;
using agreement57::UpperEvidence;
using agreement57::UpperEvidenceAnalysis;

namespace
{
    const std::vector<float> kUpperModel (57, 0.0f);

    struct UpperRig
    {
        explicit UpperRig (int32_t rate)
            : analyser (std::make_unique<FftAnalyser> (rate, kUpperModel.data())), upper (std::make_unique<UpperEvidenceAnalysis> (rate))
        {
        }

        // Feeds whole hops of 128 and leaves out a shorter rest. The spectrum is handed over last,
        // once the analyser has finished the hop; the feature rows are computed but not read here.
        void Run (const std::vector<float>& samples)
        {
            std::vector<float> rows (FftAnalyser::kCandidates * FftAnalyser::kFeatures);
            for (size_t first = 0; first + 128 <= samples.size(); first += 128)
            {
                analyser->PushSamples (samples.data() + first, 128);
                analyser->AnalyseHop();
                analyser->ComputeFeatures (rows.data());
                upper->PushSpectrum (*analyser);
            }
        }

        std::unique_ptr<FftAnalyser> analyser;
        std::unique_ptr<UpperEvidenceAnalysis> upper;
    };

    // A rival of -1 stands for none, here and in DetailNaming.
    ChordVerdict VerdictNaming (int32_t rival)
    {
        ChordVerdict verdict;
        verdict.valid = 1;
        verdict.bestResidual.rival = rival;
        return verdict;
    }

    CandidateDetail DetailNaming (int32_t rival0, int32_t rival1)
    {
        CandidateDetail detail;
        detail.rival0 = rival0;
        detail.rival1 = rival1;
        return detail;
    }

    // Sets pitches alone; keys and frequencies keep their defaults. The list has to fit the
    // frame's note array, since the index is not checked.
    TrackerFrame FrameWith (std::initializer_list<int32_t> notes)
    {
        TrackerFrame frame;
        for (const int32_t note : notes)
            frame.notes[frame.count++].pitch = static_cast<float> (note);
        return frame;
    }

    // Leaves the rivals out, because they can be reported even when no window is found.
    void ExpectInitialScores (const UpperEvidence& e)
    {
        EXPECT_EQ (e.support, 0.0f);
        EXPECT_EQ (e.score, 0.0f);
        EXPECT_EQ (e.finalScore, 0.0f);
        EXPECT_EQ (e.windowAge, -1);
        EXPECT_EQ (e.count, 0);
    }
}

TEST (UpperEvidenceAnalysisTest, FreshEvenHarmonicsOfAPlayedNoteFormAWindow)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        UpperRig rig (rate);
        // The note starts six hops before the newest: its even harmonics' onsets fall in the test hops.
        rig.Run (RenderHarmonicTones ({ { 73, 0.4f, 128 * 24 } }, 128 * 30, rate));
        const UpperEvidence e = rig.upper->AnalyseNote (73, ChordVerdict {}, DetailNaming (-1, -1), TrackerFrame {});
        EXPECT_GE (e.windowAge, 0) << rate;
        EXPECT_GE (e.count, 2);
        EXPECT_GT (e.support, 0.5f);
        EXPECT_GE (e.finalScore, 0.0f);
        EXPECT_LE (e.finalScore, e.score);
        EXPECT_EQ (e.rival1, -1);
        EXPECT_EQ (e.rival2, -1);

        if (rate != 44100)
            continue;
        // At 44.1 kHz MIDI 73 has four even harmonics in the analysed bins. MIDI 57 shares harmonics 2, 4 and 6,
        // MIDI 66 all four: the even harmonics keep too little weight for any leave-one-out fit. No window, but both
        // rivals reported.
        const UpperEvidence shared = rig.upper->AnalyseNote (73, VerdictNaming (57), DetailNaming (-1, -1), FrameWith ({ 66 }));
        // 73 lies 16 semitones above 57, a ratio close to 5/2, so its harmonic 2 meets harmonic 5
        // of 57. It lies 7 semitones above 66, close to 3/2, so its harmonic 2 meets harmonic 3 of
        // 66.
        ExpectInitialScores (shared);
        EXPECT_EQ (shared.rival1, 57);
        EXPECT_EQ (shared.rival2, 66);
        // One of them alone leaves enough.
        EXPECT_GE (rig.upper->AnalyseNote (73, VerdictNaming (57), DetailNaming (-1, -1), TrackerFrame {}).windowAge, 0);
    }
}

TEST (UpperEvidenceAnalysisTest, TooEarlyOrOutOfRangeGivesTheInitialResult)
{
    UpperRig rig (44100);
    const auto samples = RenderHarmonicTones ({ { 64, 0.4f, 0 } }, 128 * 3, 44100);
    rig.Run (samples);
    ExpectInitialScores (rig.upper->AnalyseNote (64, VerdictNaming (45), DetailNaming (-1, -1), TrackerFrame {}));
    EXPECT_EQ (rig.upper->AnalyseNote (64, VerdictNaming (45), DetailNaming (-1, -1), TrackerFrame {}).rival1, -1);
    // Pushing the same spectrum once more makes four hops, which is enough for the verdict's rival
    // to be reported.
    rig.upper->PushSpectrum (*rig.analyser);
    EXPECT_EQ (rig.upper->AnalyseNote (64, VerdictNaming (45), DetailNaming (-1, -1), TrackerFrame {}).rival1, 45);
    // 74 is the first note above the range, as 73 is still analysed in the test before.
    for (const int32_t outside : { 51, 74 })
        EXPECT_EQ (rig.upper->AnalyseNote (outside, VerdictNaming (45), DetailNaming (-1, -1), TrackerFrame {}).rival1, -1);
}

TEST (UpperEvidenceAnalysisTest, OctavesAreNeverChosenAsRivals)
{
    const int32_t n = 60;
    UpperRig rig (48000);
    // The octaves are as loud as 65, so loudness alone would not keep them out, while 55 is quiet
    // enough for 65 to beat it.
    rig.Run (RenderHarmonicTones ({ { n - 12, 0.3f, 0 }, { n + 12, 0.3f, 0 }, { n + 24, 0.3f, 0 }, { 55, 0.01f, 0 },
                                    { 65, 0.3f, 0 } },
                                  128 * 8, 48000));
    struct Case
    {
        int32_t verdictRival;
        TrackerFrame frame;
        CandidateDetail detail;
        int32_t rival1, rival2;
    };
    const Case cases[] {
        // Excluded everywhere: nothing is chosen.
        { n + 12, FrameWith ({ n - 12, n + 24, n }), DetailNaming (n + 12, n - 12), -1, -1 },
        { n - 12, FrameWith ({ n + 12 }), DetailNaming (n + 24, -1), -1, -1 },
        { n + 24, FrameWith ({}), DetailNaming (39, 86), -1, -1 },
        // The verdict's rival is never taken twice; a louder rival of the detail replaces a frame note.
        { 55, FrameWith ({ n + 12, 55, 67 }), DetailNaming (55, -1), 55, 67 },
        { -1, FrameWith ({ 55 }), DetailNaming (n + 24, 65), -1, 65 },
        { -1, FrameWith ({ 55 }), DetailNaming (n + 24, -1), -1, 55 },
    };
    for (const auto& c : cases)
    {
        const UpperEvidence e = rig.upper->AnalyseNote (n, VerdictNaming (c.verdictRival), c.detail, c.frame);
        EXPECT_EQ (e.rival1, c.rival1) << c.verdictRival;
        EXPECT_EQ (e.rival2, c.rival2) << c.verdictRival;
    }
}

TEST (UpperEvidenceAnalysisTest, PartialHistoriesCoverOnlyTheAnalysedBins)
{
    UpperRig rig (44100);
    rig.Run (RenderHarmonicTones ({ { 81, 0.3f, 128 * 20 } }, 128 * 30, 44100));
    // MIDI 85's fifth partial (5544 Hz) lies above bin 237: no bin, and zero histories.
    EXPECT_EQ (rig.upper->PartialBin (85, 4), 206);
    // MIDI 85 is 1108.7 Hz. Its fourth partial at 4434.9 Hz falls on bin 206, which fits a spacing
    // of 44100 / 2048 = 21.53 Hz; the fifth would need bin 257.
    EXPECT_EQ (rig.upper->PartialBin (85, 5), -1);
    const auto& none = rig.upper->PartialHistory (85, 5);
    for (int32_t k = 0; k < UpperEvidenceAnalysis::kHistory; ++k)
    {
        EXPECT_EQ (none.onset[static_cast<size_t> (k)], 0.0f);
        EXPECT_EQ (none.level[static_cast<size_t> (k)], 0.0f);
    }
    // MIDI 81's fundamental: no onset before the tone, one after it, and a higher level.
    const auto& own = rig.upper->PartialHistory (81, 1);
    // Index 0 is the oldest hop and kHistory - 1 the newest.
    EXPECT_EQ (own.onset[0], 0.0f);
    EXPECT_GT (*std::max_element (own.onset.begin(), own.onset.end()), 0.05f);
    EXPECT_GT (own.level[UpperEvidenceAnalysis::kHistory - 1], own.level[0]);
}

TEST (UpperEvidenceAnalysisTest, AWrappedHopStampRecomputesTheHistories)
{
    UpperRig rig (44100);
    rig.Run (RenderHarmonicTones ({ { 60, 0.3f, 0 } }, 128 * 30, 44100));
    // Besides checking the sound, this read leaves histories stored under the current hop stamp,
    // which the wrapped stamp below could wrongly match.
    EXPECT_GT (rig.upper->PartialHistory (60, 1).onset[0], 0.0f);

    // Silence for as many hops as the stamp takes to come back to the same value.
    const auto silent = std::make_unique<FftAnalyser> (44100, kUpperModel.data());
    // An analyser that never received samples supplies the silence. The count is 65535 and not
    // 65536, so the stamp runs through 65535 values before it repeats.
    for (int32_t hop = 0; hop < 65535; ++hop)
        rig.upper->PushSpectrum (*silent);
    for (const float onset : rig.upper->PartialHistory (60, 1).onset)
        EXPECT_EQ (onset, 0.0f);
}

/*
 * Runs the analyser alone on synthetic tones, then the whole stage through its factory and the
 * invariants shared by the tracker stages. Analyse pushes 128 samples at a time and then asks for
 * that hop's candidates with a frame stamped by the sample count. The analyser keeps its history
 * from hop to hop, so every sample must be pushed before its hop is analysed, and the frame
 * headers must advance by 128 for the history to grow. The stage tests need no history of their
 * own: they compare engine types and settings.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/stringorder/StringOrderStream.h"
#include "tracker_engine/stages/uppermotion/UpperMotionStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <typeinfo>

using uppermotion::UpperCandidate;
using uppermotion::UpperConfirmSettings;
using uppermotion::UpperMotionAnalyser;

namespace
{
    // The first `harmonics` harmonics of pitch at constant amplitude and phase.
    std::vector<float> Steady (double pitch, int32_t rate, size_t length, int32_t harmonics = 11)
    {
        // Pitch 69 is 440 Hz and every 12 steps double or halve it, so pitch 45 gives 110 Hz.
        const double f0 = 440.0 * std::exp2 ((pitch - 69.0) / 12.0);
        std::vector<float> out (length);
        for (size_t n = 0; n < length; ++n)
        {
            double sum = 0.0;
            // Amplitudes fall as 0.3 / h (0.3, 0.15, 0.1 and so on), and the 0.7 * h phase keeps
            // the harmonics from all peaking together at sample 0.
            for (int32_t h = 1; h <= harmonics; ++h)
                sum += 0.3 / h * std::cos (2.0 * std::numbers::pi * h * f0 * static_cast<double> (n) / rate + 0.7 * h);
            out[n] = static_cast<float> (sum);
        }
        return out;
    }

    // Feeds samples hop by hop; each hop whose index passes `analysed` is analysed with the frame of `notes`.
    std::vector<UpperCandidate> Analyse (UpperMotionAnalyser& analyser, const std::vector<float>& samples,
                                     const std::vector<std::pair<uint64_t, float>>& notes,
                                     const std::function<bool (size_t)>& analysed = [] (size_t) { return true; })
    {
        std::vector<UpperCandidate> out;
        // A tail shorter than 128 samples is left out. Adding to i, rather than subtracting from
        // the unsigned size, keeps an input shorter than one hop from wrapping round.
        for (size_t i = 0; i + 128 <= samples.size(); i += 128)
        {
            for (size_t n = i; n < i + 128; ++n)
                analyser.PushSample (samples[n]);
            // A skipped hop has already pushed its audio, so only its frame is missing and the
            // next header is 256 or more past the last one analysed.
            if (! analysed (i / 128))
                continue;
            const auto set = analyser.AnalyseHop (octave_test::Frame (i + 128, notes));
            // A hop without candidates adds nothing, so the result's size counts the hops that had
            // one, not the hops fed.
            if (set.count > 0)
                out.push_back (set.candidates[0]);
        }
        return out;
    }
}

TEST (UpperMotionAnalyser, WindowLengthsFollowThePitch)
{
    const UpperMotionAnalyser analyser (44100);
    // The windows shrink with the note's period: from pitch 40 to 66 the frequency grows by
    // 2^(26/12), about 4.49, and 355 / 79 and 569 / 127 are both close to that.
    EXPECT_EQ (analyser.WindowLength (40, 0), 355);
    EXPECT_EQ (analyser.WindowLength (40, 1), 569);
    EXPECT_EQ (analyser.WindowLength (66, 0), 79);
    EXPECT_EQ (analyser.WindowLength (66, 1), 127);
    const UpperMotionAnalyser at48 (48000);
    EXPECT_GT (at48.WindowLength (40, 1), 569);
}

// Long after its start, with six hops of the note's course in the history, a steady partial on an analysed frequency
// is predicted in every window up to float rounding: only the (leaked) upper level and the resting leak gain remain.
// With several partials each window also sees their leakage, which turns at other rates.
TEST (UpperMotionAnalyser, ASteadyNoteShowsNoNovelty)
{
    for (const int32_t pitch : { 40, 50, 66 })
    {
        // A fresh analyser for each pitch starts the hop count at zero, so 200 hops of 128 samples
        // (0.53 s at 48 kHz) must end with analysedHops at 200.
        UpperMotionAnalyser analyser (48000);
        const auto candidates = Analyse (analyser, Steady (pitch, 48000, 128 * 200, 1), { { 1, static_cast<float> (pitch) } });
        ASSERT_EQ (candidates.size(), 200u);
        const auto& last = candidates.back();
        EXPECT_EQ (last.lowerPitch, pitch);
        EXPECT_EQ (last.analysedHops, 200);
        for (size_t i = 0; i < 6; ++i)
        {
            EXPECT_NEAR (last.shortEvidence[i], 0.0f, 3.0e-3f) << pitch << " " << i;
            EXPECT_NEAR (last.longEvidence[i], 0.0f, 3.0e-3f) << pitch << " " << i;
        }
        EXPECT_NEAR (last.lowerNovelty, 0.0f, 3.0e-3f);
        EXPECT_NEAR (last.upperNovelty, 0.0f, 3.0e-3f);
        EXPECT_NEAR (last.leakGain, 0.87f, 0.015f);
    }
}

TEST (UpperMotionAnalyser, HeadersNot128ApartClearTheHistory)
{
    UpperMotionAnalyser analyser (44100);
    // Analysing hops 0, 2, 4 and so on gives headers 128, 384, 640. Each is 256 past the one
    // before, so each of the 20 analysed hops starts a new history of one.
    const auto everyOther = Analyse (analyser, Steady (45, 44100, 128 * 40), { { 1, 45.0f } }, [] (size_t hop) { return hop % 2 == 0; });
    ASSERT_EQ (everyOther.size(), 20u);
    for (const auto& c : everyOther)
        EXPECT_EQ (c.analysedHops, 1);
    // The next run begins again at header 128, with samples counted from zero, and its ten
    // unbroken hops must count up to 10.
    analyser.Reset();
    const auto each = Analyse (analyser, Steady (45, 44100, 128 * 10), { { 1, 45.0f }, { 2, 45.2f }, { 3, 38.0f }, { 4, 70.0f } });
    EXPECT_EQ (each.back().analysedHops, 10);
    // One candidate per distinct pitch 40..66: 45 once, not 38 or 70.
    EXPECT_EQ (analyser.AnalyseHop (octave_test::Frame (analyser.Decimated().Count(), { { 1, 45.0f }, { 2, 45.2f }, { 3, 38.0f }, { 4, 70.0f } })).count, 1);
}

TEST (UpperMotionStage, FactoryAnswersByProfileAndRate)
{
    // typeid of the dereferenced pointer gives the concrete engine class. Only the class is
    // compared here, not the settings an engine was made with.
    const auto typeOf = [] (const std::unique_ptr<live::TrackerEngine>& e) -> const std::type_info& { return typeid (*e); };
    EXPECT_EQ (typeOf (uppermotion::Create (2, "", 44100.0)), typeOf (stringorder::Create (5, "", 44100.0)));
    EXPECT_EQ (typeOf (uppermotion::Create (1, "", 48000.0)), typeOf (stringorder::Create (2, "", 48000.0)));
    EXPECT_EQ (typeOf (uppermotion::Create (0, "", 48000.0)), typeOf (stringorder::Create (0, "", 48000.0)));
    // Profile 3 is one of this stage's own, but a rate a quarter of a hertz off 44100 still yields
    // the string order engine.
    EXPECT_EQ (typeOf (uppermotion::Create (3, "", 44100.25)), typeOf (stringorder::Create (2, "", 44100.25)));
    EXPECT_THROW (uppermotion::Create (3, "", 32000.0), std::invalid_argument);

    struct Row
    {
        int profile;
        int32_t evidenceIndex;
        uint32_t upperModes;
        float confirmLevel;
        float longWeight;
        float unsharedWeight;
        uint32_t checks;
    };
    // Profiles 8 and 9 each enable one of the two upper modes that 3 combines, and -1 gives the
    // same values as profile 3.
    const Row rows[] = { { 3, 2, 3, 1.3f, 0.55f, 0.35f, 0 },       { 4, 2, 3, 0.8667f, 0.2f, 0.8f, 48 },
                         { 5, 0, 3, 1.3f, 0.55f, 0.35f, 0 },       { 6, 1, 3, 1.3f, 0.55f, 0.35f, 0 },
                         { 7, 3, 3, 1.3f, 0.55f, 0.35f, 0 },       { 8, 2, 1, 1.3f, 0.55f, 0.35f, 0 },
                         { 9, 2, 2, 1.3f, 0.55f, 0.35f, 0 },       { 10, 4, 3, 1.3f, 0.55f, 0.35f, 0 },
                         { 11, 5, 3, 1.3f, 0.55f, 0.35f, 0 },      { 12, 2, 3, 1.3f, 0.55f, 0.35f, 0 },
                         { -1, 2, 3, 1.3f, 0.55f, 0.35f, 0 } };
    for (const auto& r : rows)
    {
        // Alternating rates cover both 44.1 and 48 kHz in one pass. For -1 the remainder is -1,
        // not 0, so it runs at 44.1 kHz.
        const auto engine = uppermotion::Create (r.profile, "", r.profile % 2 == 0 ? 48000.0 : 44100.0);
        const auto* stream = dynamic_cast<const uppermotion::Stream*> (engine.get());
        ASSERT_NE (stream, nullptr) << r.profile;
        const auto& s = stream->Settings();
        // Exact float comparison is meant: the settings must hold the very constants listed. A
        // failure names the profile but not the field.
        EXPECT_TRUE (s.evidenceIndex == r.evidenceIndex && s.upperModes == r.upperModes && s.confirmLevel == r.confirmLevel
                     && s.longWeight == r.longWeight && s.unsharedWeight == r.unsharedWeight && s.checks == r.checks
                     && s.confirmHops == 2)
            << r.profile;
    }
}

TEST (UpperMotionStage, KeepsEveryInvariantOfAStage)
{
    const int32_t rate = 48000;
    const auto start = static_cast<int64_t> (0.05 * rate);
    const auto audio = RenderHarmonicTones ({ { 45, 0.4f, start }, { 57, 0.3f, start + rate / 5 } }, rate / 2, rate);
    // The first tone starts at sample 2400, inside hop 18 (2400 / 128 = 18.75), so the scripted
    // note appears at hop 21.
    const int32_t first = static_cast<int32_t> (start / 128) + 3;
    StageInvariants::CheckAll ({ [] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
                                    return std::make_unique<uppermotion::Stream> (3, 48000, std::move (inner));
                                },
                                 { { first, 1000, 45.0f }, { first + 40, 1000, 57.0f } }, audio });
}

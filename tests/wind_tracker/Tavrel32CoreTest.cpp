#include "modules/framework/AudioBlock.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/wind_tracker/WindPhrases.h"
#include "trackers/wind/Tavrel32Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
    class GateAPI : public FakeModuleAPI
    {
    public:
        float GetInputGate() override { return 0.14f; }
    };

    struct CoreFixture : ::testing::Test
    {
        std::unique_ptr<Tavrel32Core> Tuned (double rate, int note)
        {
            auto core = std::make_unique<Tavrel32Core> (api, 77.78174591f);
            core->sampleRate = rate;
            core->SetLowestNote (note);
            return core;
        }

        // Blocks of a harmonic tone (1, 1/2, 1/3) at hz.
        static void Play (Tavrel32Core& core, double hz, int blocks, float level = 0.3f, int first = 0)
        {
            MonoBuffer block;
            for (int b = first; b < first + blocks; ++b)
            {
                block.count = 128;
                for (int i = 0; i < 128; ++i)
                {
                    const double t = (b * 128 + i) / core.sampleRate;
                    double v = 0.0;
                    for (int h = 1; h <= 3; ++h)
                        v += std::sin (2.0 * std::numbers::pi * hz * h * t) / h;
                    block.samples[i] = level * (float) v;
                }
                core.ProcessBlock (&block);
            }
        }

        static void Silence (Tavrel32Core& core, int blocks)
        {
            MonoBuffer block;
            block.count = 128;
            for (int b = 0; b < blocks; ++b)
                core.ProcessBlock (&block);
        }

        static float SpectrumSum (const Tavrel32Core& core)
        {
            float sum = 0.0f;
            for (const auto* s : { &core.shortSpectrum, &core.mediumSpectrum, &core.longSpectrum, &core.veryLongSpectrum })
                for (const float v : *s)
                    sum += v;
            return sum;
        }

        GateAPI api;
    };
}

TEST_F (CoreFixture, ConstructionReadsTheGateAndBuildsNoTransform)
{
    Tavrel32Core core (api, 77.78174591f);
    EXPECT_FLOAT_EQ (core.gateThreshold.load(), 0.14f);
    EXPECT_FALSE (core.IsTuned());
    EXPECT_EQ (core.frame.count, 0);
    EXPECT_EQ (core.frame.voices[15].string, -1);
    EXPECT_DOUBLE_EQ (core.lowestFrequency, (double) 77.78174591f);
}

// The lowest note sets the transforms: six periods of its lower edge, raised in 5 % steps until they fit 8191 samples.
TEST_F (CoreFixture, LowestNoteSizesTheTransforms)
{
    struct Case
    {
        int note;
        double rate;
        double lowest;
        int periods;
        int fftSize;
        int bins;
        float raise;
        float analysis;
        double top;
        float upper;
    };
    const Case cases[] = {
        { 41, 44100.0, 84.822, 3119, 4096, 472, 0.0f, 84.822f, 5089.3, 1357.15f },
        { 28, 44100.0, 40.030, 6610, 8192, 446, 0.0f, 40.030f, 2401.83, 640.49f },
        { 23, 48000.0, 29.989, 8003, 8192, 307, -0.4f, 35.987f, 1799.34, 479.82f },
        { 23, 44100.0, 29.989, 8021, 8192, 334, -0.2f, 32.988f, 1799.34, 479.82f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "note " << c.note << " at " << c.rate);
        const auto core = Tuned (c.rate, c.note);
        ASSERT_TRUE (core->IsTuned());
        EXPECT_NEAR (core->lowestFrequency, c.lowest, 0.001);
        EXPECT_EQ (core->WindowLength (3), c.periods);
        EXPECT_EQ (core->fftSize, c.fftSize);
        EXPECT_EQ (core->binCount, c.bins);
        EXPECT_EQ (core->lobeBinCount, c.bins);
        EXPECT_NEAR (core->frequencyRaise, c.raise, 1e-6);
        EXPECT_NEAR (core->analysisFrequency, c.analysis, 0.001);
        EXPECT_NEAR (core->topFrequency, c.top, 0.01);
        EXPECT_NEAR (core->upperFundamental, c.upper, 0.01);
        // Medium, short and long windows: 2, 1.5 and 3 periods of the analysed fundamental.
        EXPECT_NEAR (core->WindowLength (1), c.rate / core->analysisFrequency * 2.0, 1.0);
        EXPECT_NEAR (core->WindowLength (0), c.rate / core->analysisFrequency * 1.5, 1.0);
        EXPECT_NEAR (core->WindowLength (2), c.rate / core->analysisFrequency * 3.0, 1.0);
    }

    // A top frequency at 20 kHz still analyses at most 1023 bins.
    const auto high = Tuned (44100.0, 88);
    EXPECT_DOUBLE_EQ (high->topFrequency, 20000.0);
    EXPECT_EQ (high->binCount, 1023);
}

// The same note again at the same rate keeps the transforms with their input, also below about 35 Hz where the
// analysed fundamental is raised; another note builds them anew with empty histories.
TEST_F (CoreFixture, RetuningKeepsHistoriesOnlyForTheSameNote)
{
    struct Case
    {
        double rate;
        int note;
        int again;
        bool kept;
    };
    for (const auto& c : { Case { 44100.0, 41, 41, true }, Case { 44100.0, 41, 43, false }, Case { 48000.0, 23, 23, true } })
    {
        SCOPED_TRACE (testing::Message() << c.note << " then " << c.again);
        auto core = Tuned (c.rate, c.note);
        Play (*core, 220.0, 20);
        const int voices = core->frame.count;
        core->SetLowestNote (c.again);
        Silence (*core, 1);
        EXPECT_EQ (SpectrumSum (*core) > 0.0f, c.kept);
        // Retuning leaves the tracks and the frame.
        if (! c.kept)
            EXPECT_EQ (voices, 1);
    }
}

// A suspended host configures at rate 0: nothing is sized for it, nothing overflows and every block gives an empty
// frame, also when notes were sounding.
TEST_F (CoreFixture, RateOfZeroOrLessGivesEmptyFrames)
{
    for (const double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN() })
    {
        auto core = Tuned (44100.0, 45);
        Play (*core, 220.0, 20);
        ASSERT_EQ (core->frame.count, 1);
        core->sampleRate = rate;
        core->SetLowestNote (45);
        EXPECT_FALSE (core->IsTuned());
        Play (*core, 220.0, 2, 0.3f, 20);
        EXPECT_EQ (core->frame.count, 0);
        EXPECT_EQ (core->frame.msPerStep, 0.0f);
        EXPECT_EQ (core->gateLevel.load(), 0.0f);
        EXPECT_EQ (core->ProcessBlock (nullptr), &core->frame);
    }
}

// A steady tone becomes one voice on its key at the note's string, with the block's milliseconds; silence ends it.
TEST_F (CoreFixture, ToneBecomesOneVoiceUntilSilence)
{
    auto core = Tuned (48000.0, 40);
    Play (*core, 220.0, 30);
    ASSERT_EQ (core->frame.count, 1);
    const auto& voice = core->frame.voices[0];
    EXPECT_EQ (voice.key, 57);
    EXPECT_NEAR (voice.NewestPitch(), 57.0f, 0.2f);
    EXPECT_EQ (voice.string, 3);
    EXPECT_GT (voice.age, 10);
    EXPECT_NEAR (core->frame.msPerStep, 128000.0f / 48000.0f, 1e-4f);
    EXPECT_GT (core->gateLevel.load(), core->gateThreshold.load());
    Silence (*core, 80);
    EXPECT_EQ (core->frame.count, 0);
    EXPECT_EQ (core->gateLevel.load(), 0.0f);
}

// A higher note takes over at once with a new id; a lower one waits until the sounding track has ended.
TEST_F (CoreFixture, OnlyHigherNotesStartWhileOneSounds)
{
    auto core = Tuned (44100.0, 40);
    Play (*core, 196.0, 40);
    ASSERT_EQ (core->frame.count, 1);
    const int low = core->frame.voices[0].nid;
    Play (*core, 293.66, 40, 0.3f, 40);
    ASSERT_EQ (core->frame.count, 1);
    EXPECT_EQ (core->frame.voices[0].key, 62);
    EXPECT_NE (core->frame.voices[0].nid % 10000, low % 10000);

    // Back down: every frame holds only voices at or below the first frame's highest pitch until 62 is gone.
    MonoBuffer block;
    bool lowerSeen = false;
    for (int b = 80; b < 160; ++b)
    {
        Play (*core, 196.0, 1, 0.3f, b);
        int keys62 = 0, keys55 = 0;
        for (int v = 0; v < core->frame.count; ++v)
        {
            keys62 += core->frame.voices[v].key == 62 ? 1 : 0;
            keys55 += core->frame.voices[v].key == 55 ? 1 : 0;
        }
        EXPECT_FALSE (keys62 > 0 && keys55 > 0) << "block " << b;
        lowerSeen = lowerSeen || keys55 > 0;
    }
    EXPECT_TRUE (lowerSeen);
}

// A tone whose only strong peak lies below the lowest note gives no peaks and no voice.
TEST_F (CoreFixture, NothingBelowTheLowestNote)
{
    auto core = Tuned (44100.0, 52);
    MonoBuffer block;
    for (int b = 0; b < 40; ++b)
    {
        block.count = 128;
        for (int i = 0; i < 128; ++i)
            block.samples[i] = 0.3f * (float) std::sin (2.0 * std::numbers::pi * 130.0 * (b * 128 + i) / 44100.0);
        core->ProcessBlock (&block);
        EXPECT_EQ (core->frame.count, 0);
    }
    for (const auto* list : { &core->contrastPeaks, &core->bestPeaks, &core->longPeaks, &core->veryLongPeaks,
                              &core->mediumPeaks, &core->shortPeaks })
        for (const auto& peak : *list)
            EXPECT_GT (peak.frequency, core->lowestFrequency);
}

TEST_F (CoreFixture, BlocksAllocateNothing)
{
    auto core = Tuned (44100.0, 28);
    const auto played = WindPhrases::Play (WindPhrases::Instrument::saxophone,
                                           { { { 45, 0.2 }, { 52, 0.2 }, { 52, 0.2, true }, { 40, 0.2 } } }, 44100, 2);
    MonoBuffer block;
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audio;
        for (size_t first = 0; first + 128 <= played.mono.size(); first += 128)
        {
            block.count = 128;
            std::copy (played.mono.begin() + (long) first, played.mono.begin() + (long) first + 128, block.samples);
            core->ProcessBlock (&block);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

// The hexaphonic tracker's setting of three peaks a list cuts every list but the best one.
TEST_F (CoreFixture, PeakListsKeepTheStrongestOnly)
{
    for (const int limit : { 13, 3 })
    {
        auto core = Tuned (44100.0, 40);
        core->maxPeaksPerList = limit;
        const auto played = WindPhrases::Play (WindPhrases::Instrument::saxophone, { { { 50, 0.3 } } }, 44100, 4);
        MonoBuffer block;
        for (size_t first = 0; first + 128 <= played.mono.size() / 2; first += 128)
        {
            block.count = 128;
            std::copy (played.mono.begin() + (long) first, played.mono.begin() + (long) first + 128, block.samples);
            core->ProcessBlock (&block);
        }
        for (const auto* list : { &core->contrastPeaks, &core->longPeaks, &core->veryLongPeaks, &core->mediumPeaks,
                                  &core->shortPeaks })
        {
            EXPECT_LE (list->size(), limit);
            for (int i = 1; i < list->size(); ++i)
                EXPECT_GE ((*list)[i - 1].magnitude, (*list)[i].magnitude);
        }
        if (limit == 3)
            EXPECT_GT (core->bestPeaks.size(), 3);
    }
}

// Distinct contrast peaks: of two within 7 %, only the stronger stays.
TEST_F (CoreFixture, ContrastPeaksWithinSevenPercentCollapse)
{
    auto core = Tuned (44100.0, 40);
    Play (*core, 220.0, 30);
    for (int i = 0; i < core->contrastPeaks.size(); ++i)
        for (int j = 0; j < i; ++j)
            EXPECT_GE (Tavrel32Core::Ratio (core->contrastPeaks[i].frequency, core->contrastPeaks[j].frequency), 1.07f);
}

TEST_F (CoreFixture, HarmonicMeasures)
{
    auto core = Tuned (44100.0, 41);
    auto& x = core->mediumSpectrum;
    x.fill (0.0f);

    // Interpolation between bins, nothing from bin 1023 on.
    x[10] = 1.0f;
    x[11] = 3.0f;
    EXPECT_FLOAT_EQ (Tavrel32Core::Interpolated (x.data(), 10.25f), 1.5f);
    x[1023] = 5.0f;
    EXPECT_EQ (Tavrel32Core::Interpolated (x.data(), 1023.0f), 0.0f);
    EXPECT_EQ (Tavrel32Core::Interpolated (x.data(), -1.0f), 0.0f);

    // The contrast of harmonics 1..11 of b = 40 against the half-harmonics; harmonics at or above binCount (472)
    // are left out.
    x.fill (0.0f);
    for (int h = 1; h <= 11; ++h)
        x[(size_t) (40 * h)] = 4.0f;
    x[20] = 1.0f;
    const auto contrast = core->HarmonicContrast (x.data(), 40.0f, 1.0f);
    EXPECT_FLOAT_EQ (contrast.linear, 11 * 4.0f - 1.0f);
    EXPECT_FLOAT_EQ (contrast.amplitude, 11 * 2.0f - 1.0f);
    EXPECT_FLOAT_EQ (core->HarmonicContrast (x.data(), 37.0f, 0.0f).linear, 0.0f);
    EXPECT_FLOAT_EQ (core->HarmonicContrast (x.data(), 43.0f, 0.0f).linear, 0.0f);

    // All the amplitude lies in the lobes of b's harmonics; none in those of a foreign fundamental.
    float scratch[Tavrel32Core::spectrumBins];
    EXPECT_FLOAT_EQ (core->HarmonicLobeFraction (x.data(), 40.0f, scratch).fraction, 22.0f / 23.0f);
    EXPECT_EQ (core->HarmonicLobeFraction (x.data(), 33.0f, scratch).fraction, 0.0f);
    Tavrel32Core::Lobes silent = core->HarmonicLobeFraction (core->shortSpectrum.data(), 40.0f, scratch);
    EXPECT_EQ (silent.fraction, 0.0f);
    EXPECT_EQ (silent.total, 0.0f);

    // The path climbs the harmonics, highest first.
    int32_t path[Tavrel32Core::spectrumBins];
    const int32_t length = core->HarmonicPath (x.data(), core->binCount, 40.0f, path);
    ASSERT_EQ (length, 11);
    for (int i = 0; i < length; ++i)
        EXPECT_EQ (path[i], 40 * (11 - i));

    // A path longer than half the harmonics below the last bin writes the profile; a short one leaves it.
    Tavrel32Core::PitchTrack track;
    track.profile[5] = 9.0f;
    core->SpectrumMode = 1;
    const double binsPerHz = 4096.0 / 44100.0;
    EXPECT_NEAR (core->RefineTrackPitch (track, (float) (40.0 / binsPerHz)), 40.0 / binsPerHz, 0.01);
    EXPECT_FLOAT_EQ (track.profile[5], 2.0f);
    EXPECT_FLOAT_EQ (track.profile[11], 2.0f);
    x.fill (0.0f);
    x[40] = 4.0f;
    Tavrel32Core::PitchTrack shortTrack;
    shortTrack.profile[1] = 9.0f;
    core->RefineTrackPitch (shortTrack, (float) (40.0 / binsPerHz));
    EXPECT_FLOAT_EQ (shortTrack.profile[1], 9.0f);
}

// Voices from tracks written by hand: f at bin 100 of the short spectrum, whose magnitude is the pressure.
TEST_F (CoreFixture, VoiceLimits)
{
    auto core = Tuned (44100.0, 41);
    const auto f = (float) (100.0 * 44100.0 / 4096.0);
    const auto start = [&] (float pressure, float frequency) {
        core->frame.count = 0;
        core->trackVoiceIds.fill (0);
        core->shortSpectrum.fill (0.0f);
        core->shortSpectrum[(size_t) std::lround (frequency * 4096.0 / 44100.0)] = pressure;
        auto& track = core->tracks[0];
        track = {};
        track.frames = 1;
        track.salience = 1.0f;
        track.frequency = track.pitchFrequency = frequency;
        const int before = NextNoteId.load();
        core->WriteVoices();
        EXPECT_EQ (NextNoteId.load(), before + (pressure > 0.0f ? 1 : 0)) << "ids advance also for refused voices";
        return core->frame.count;
    };

    EXPECT_EQ (start (2500.0f, f), 1) << "strike 10000";
    const auto& voice = core->frame.voices[0];
    EXPECT_FLOAT_EQ (voice.strike, 10000.0f);
    EXPECT_EQ (voice.age, 1);
    EXPECT_EQ (voice.key, 84);
    EXPECT_EQ (voice.inputPitch, voice.NewestPitch());
    EXPECT_FLOAT_EQ (voice.NewestPressure(), 1000.0f);
    EXPECT_FLOAT_EQ (voice.harmonics[0].frequency, f);
    EXPECT_EQ (start (2500.5f, f), 0) << "strike above 10000";
    EXPECT_EQ (start (0.0f, f), 0) << "no pressure, no voice";

    // Key 1: 8.66 Hz sits at bin 0.8.
    core->shortSpectrum.fill (0.0f);
    const auto keyOne = (float) (6.875 * std::pow (2.0, 4.0 / 12.0));
    core->frame.count = 0;
    core->trackVoiceIds.fill (0);
    core->shortSpectrum[0] = core->shortSpectrum[1] = 1.0f;
    core->tracks[0].frequency = core->tracks[0].pitchFrequency = keyOne;
    core->WriteVoices();
    EXPECT_EQ (core->frame.count, 0);

    // A weak track has no pressure: its voice ends.
    EXPECT_EQ (start (100.0f, f), 1);
    core->tracks[0].weak = true;
    core->WriteVoices();
    EXPECT_EQ (core->frame.count, 0);
    EXPECT_EQ (core->trackVoiceIds[0], 0);
    core->tracks[0].weak = false;

    // A re-articulated track (frames 1 again) re-strikes its voice: id + 10000.
    EXPECT_EQ (start (100.0f, f), 1);
    const int nid = core->frame.voices[0].nid;
    core->tracks[0].frames = 5;
    core->WriteVoices();
    core->tracks[0].frames = 1;
    core->WriteVoices();
    EXPECT_EQ (core->frame.voices[0].nid, nid + 10000);
    EXPECT_EQ (core->trackVoiceIds[0], nid + 10000);
    EXPECT_EQ (core->frame.voices[0].age, 1);
}

// A track follows a peak within 5.8 % of it: after a step of 5 % the same voice sounds, re-struck since the step
// changes the rounded note and the profile; after a step of 7 % or a whole tone a new voice does.
TEST_F (CoreFixture, TracksFollowPeaksWithinTheTrackRatio)
{
    for (const auto& [step, sameVoice] : { std::pair { 1.05, true }, std::pair { 1.07, false }, std::pair { 1.12246, false } })
    {
        SCOPED_TRACE (step);
        auto core = Tuned (44100.0, 52);
        Play (*core, 220.0, 40);
        ASSERT_EQ (core->frame.count, 1);
        const int nid = core->frame.voices[0].nid;
        Play (*core, 220.0 * step, 40, 0.3f, 40);
        ASSERT_EQ (core->frame.count, 1);
        if (sameVoice)
            EXPECT_EQ (core->frame.voices[0].nid, nid + 10000);
        else
            EXPECT_NE (core->frame.voices[0].nid % 10000, nid % 10000);
        EXPECT_NEAR (core->frame.voices[0].NewestPitch(), 57.0 + 12.0 * std::log2 (step), 0.2);
    }
}

// The share of a spectrum's magnitude at its best fundamental's harmonics grows with the window, whose lobes narrow:
// a steady tone is measured on the very long spectrum, and a shorter one wins only while the long windows still
// hold the silence before a tone.
TEST_F (CoreFixture, SteadyTonesChooseTheVeryLongSpectrum)
{
    auto core = Tuned (44100.0, 52);
    Silence (*core, 20);
    int shorterAtOnset = 0;
    for (int b = 0; b < 60; ++b)
    {
        Play (*core, 261.63, 1, 0.3f, b);
        if (b < 8)
            shorterAtOnset += core->SpectrumMode < 3 ? 1 : 0;
        else if (b >= 20)
            EXPECT_EQ (core->SpectrumMode, 3) << "block " << b;
    }
    EXPECT_GT (shorterAtOnset, 0);
}

// Re-articulation looks at the lowest sounding track only: older than 20 blocks, a profile change within the last 10
// blocks larger than 1 - coefficient, and either a new rounded note against the reference or a spectrum other than
// the very long one. The restarted track counts its blocks from 1 and measures its harmonics anew.
TEST_F (CoreFixture, RearticulationNeedsAChangeAndATransientOrANewNote)
{
    struct Case
    {
        const char* name;
        float change;
        int blocksBack;
        int frames;
        int mode;
        float referenceHz;
        float coefficient;
        bool restarts;
    };
    constexpr float c4 = 261.63f;
    const Case cases[] {
        { "steady profile", 0.0f, 0, 25, 0, c4, 0.9985f, false },
        { "change, very long spectrum, same note", 0.002f, 0, 25, 3, c4, 0.9985f, false },
        { "change, long spectrum", 0.002f, 0, 25, 2, c4, 0.9985f, true },
        { "change, short spectrum", 0.002f, 0, 25, 0, c4, 0.9985f, true },
        { "change, very long spectrum, new note", 0.002f, 0, 25, 3, 246.94f, 0.9985f, true },
        { "change below the coefficient's step", 0.001f, 0, 25, 0, c4, 0.9985f, false },
        { "change nine blocks back", 0.002f, 9, 25, 0, c4, 0.9985f, true },
        { "change ten blocks back", 0.002f, 10, 25, 0, c4, 0.9985f, false },
        { "20 blocks old", 0.002f, 0, 20, 0, c4, 0.9985f, false },
        { "21 blocks old", 0.002f, 0, 21, 0, c4, 0.9985f, true },
        { "bend setting, small change", 0.1f, 0, 25, 0, c4, 0.8908987f, false },
        { "bend setting, large change", 0.12f, 0, 25, 0, c4, 0.8908987f, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto core = Tuned (44100.0, 52);
        const double k = 4096.0 / 44100.0;
        core->mediumSpectrum.fill (0.0f);
        core->mediumSpectrum[(size_t) std::lround (2.0 * c4 * k)] = 0.5f;
        auto& track = core->tracks[0];
        track.frames = c.frames;
        track.frequency = track.pitchFrequency = c4;
        track.salience = 1.0f;
        for (int back = 0; back < 20; ++back)
            track.PushChange (back == 19 - c.blocksBack ? c.change : 0.0f);
        core->ReferenceTrack (0).frequency = c.referenceHz;
        core->SpectrumMode = c.mode;
        core->triggerCoefficient = c.coefficient;
        core->Rearticulate();
        EXPECT_EQ (track.frames, c.restarts ? 1 : c.frames);
        if (c.restarts)
        {
            EXPECT_EQ (track.harmonicAmplitudes[0], 0.0f);
            EXPECT_FLOAT_EQ (track.harmonicAmplitudes[2],
                             Tavrel32Core::Interpolated (core->mediumSpectrum.data(), (float) (2.0 * c4 * k)));
        }
    }

    // Only the lowest sounding track is examined.
    auto core = Tuned (44100.0, 52);
    for (int i : { 0, 1 })
    {
        auto& track = core->tracks[(size_t) i];
        track.frames = 25;
        track.frequency = c4 * (float) (i + 1);
        track.salience = 1.0f;
        track.PushChange (i == 1 ? 0.5f : 0.0f);
        core->ReferenceTrack (i).frequency = track.frequency;
    }
    core->SpectrumMode = 0;
    core->Rearticulate();
    EXPECT_EQ (core->tracks[1].frames, 25);
    core->tracks[0].salience = 0.0f;
    core->Rearticulate();
    EXPECT_EQ (core->tracks[1].frames, 1);
}

TEST (Tavrel32CoreStrings, StandardTuningCosts)
{
    struct Case
    {
        std::vector<int> keys;
        std::vector<int> strings;
    };
    const Case cases[] = {
        { { 52 }, { 2 } },
        { { 70 }, { 5 } },
        { { 40 }, { 0 } },
        { { 45, 50 }, { 1, 2 } },
        { { 40, 45, 50, 55, 59, 64 }, { 0, 1, 2, 3, 4, 5 } },
        { { 30, 31, 32, 33, 34, 35, 36 }, { 0, 1, 2, 3, 4, 5, -1 } },
    };
    for (const auto& c : cases)
    {
        SkelmorFrame frame;
        frame.count = (int32_t) c.keys.size();
        for (size_t i = 0; i < c.keys.size(); ++i)
        {
            frame.voices[i].key = c.keys[i];
            frame.voices[i].string = -1;
        }
        Tavrel32Core::AssignStrings (frame);
        for (size_t i = 0; i < c.keys.size(); ++i)
            EXPECT_EQ (frame.voices[i].string, c.strings[i]) << "key " << c.keys[i];
    }
}

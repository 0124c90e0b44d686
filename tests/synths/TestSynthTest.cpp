#include "modules/sequencing/PadSynthTable.h"
#include "modules/synths/generator/StringsModule.h"

#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
    const juce::String name = "Test Synth";

    double Hertz (double pitch)
    {
        return 440.0 * std::exp2 ((pitch - 69.0) / 12.0);
    }

    double Cents (double measured, double expected)
    {
        return 1200.0 * std::log2 (measured / expected);
    }

    // The power-weighted mean frequency within half a semitone of the expected fundamental: the PADsynth band is a
    // symmetric Gaussian of partials, so its centre is where the voice plays.
    double BandCentre (std::span<const float> samples, double rate, double expected)
    {
        const int count = 1 << 16;
        EXPECT_GE (samples.size(), (size_t) count);
        const auto power = AudioMeasurement::PowerSpectrum (samples.data(), count);
        double sum = 0.0, weighted = 0.0;
        for (size_t bin = 1; bin < power.size(); ++bin)
        {
            const double f = (double) bin * rate / count;
            if (std::abs (Cents (f, expected)) > 50.0)
                continue;
            sum += power[bin];
            weighted += power[bin] * f;
        }
        return sum > 0.0 ? weighted / sum : 0.0;
    }

    void SetConstant (SynthRig& rig, int32_t index, float value)
    {
        rig.api.own[(size_t) index] = ModulationSource {};
        StoreModulationValue (rig.api.own[(size_t) index], value);
    }

    int32_t Blocks (const SynthRig& rig, double seconds)
    {
        return (int32_t) std::ceil (seconds * rig.SampleRate() / SynthRig::blockSize);
    }

    // One note held for seconds, then released for more seconds.
    void PlayNote (SynthRig& rig, int32_t key, float pitch, double seconds, double releaseSeconds = 0.0)
    {
        const int32_t held = Blocks (rig, seconds);
        rig.Play (SynthRig::HeldNote (3001, key, pitch, 80.0f, 0, held - 1), 0, held);
        rig.Idle (Blocks (rig, releaseSeconds));
    }
}

TEST (PadSynthTable, TheModulatorsNoiseBandLiesWhereItsBandwidthPutsIt)
{
    PadSynthTable builder;
    std::vector<float> table ((size_t) PadSynthTable::size);
    const PadHarmonic band { 1.0f, 0.001f, 1200.0f };
    builder.Build (&band, &band + 1, table.data(), 172.265625, 1.0f, 1.0f, 1);

    const auto& magnitudes = builder.Magnitudes();
    int32_t last = -1;
    for (int32_t i = 0; i < PadSynthTable::bins; ++i)
        if (magnitudes[(size_t) i] > 0.0f)
            last = i;
    // Bins 0..4565 are visited; the band's tails end where x² passes 14.7128: 1521.76 + 3.8357 × 760.88.
    EXPECT_GT (magnitudes[0], 0.0f);
    EXPECT_EQ (last, 4440);
    EXPECT_NEAR (std::max_element (magnitudes.begin(), magnitudes.end()) - magnitudes.begin(), 1522, 1);
    float peak = 0.0f;
    for (float x : table)
        peak = std::max (peak, std::abs (x));
    EXPECT_NEAR (peak, 1.0 / 1.4142, 1e-5);
}

TEST (PadSynthTable, NoBandOrABandAboveNyquistGivesSilence)
{
    PadSynthTable builder;
    std::vector<float> table ((size_t) PadSynthTable::size, 1.0f);
    builder.Build (nullptr, nullptr, table.data(), 44100.0, 440.0f, 1.0f, 1);
    EXPECT_TRUE (std::all_of (table.begin(), table.end(), [] (float x) { return x == 0.0f; }));

    const PadHarmonic high { 100.0f, 1.0f, 10.0f };
    builder.Build (&high, &high + 1, table.data(), 44100.0, 440.0f, 1.0f, 1);
    EXPECT_TRUE (std::all_of (table.begin(), table.end(), [] (float x) { return x == 0.0f; }));
}

// A table's phases are its seed's alone: the builds before it, in whichever builder, leave it as it is, and another
// seed draws other phases.
TEST (PadSynthTable, ATablesPhasesComeFromItsSeedAlone)
{
    const PadHarmonic band { 1.0f, 1.0f, 20.0f };
    std::vector<float> a ((size_t) PadSynthTable::size), b (a.size()), c (a.size()), other (a.size());
    PadSynthTable first, second;
    first.Build (&band, &band + 1, a.data(), 44100.0, 440.0f, 1.0f, 7);
    first.Build (&band, &band + 1, other.data(), 44100.0, 440.0f, 1.0f, 8);
    first.Build (&band, &band + 1, b.data(), 44100.0, 440.0f, 1.0f, 7);
    second.Build (&band, &band + 1, c.data(), 44100.0, 440.0f, 1.0f, 7);
    EXPECT_EQ (a, b);
    EXPECT_EQ (a, c);
    EXPECT_NE (a, other);
}

TEST (TestSynth, TablesReachTwentyKilohertzFromASemitoneAboveTheirNote)
{
    const std::pair<int32_t, int32_t> cases[] = { { 28, 458 }, { 69, 42 }, { 91, 12 } };
    for (const auto& [note, limit] : cases)
        EXPECT_EQ (StringsModule::HarmonicLimit (note), limit) << note;
}

TEST (TestSynth, AVoicePlaysTheTrackedPitchAtEitherRateAndGlideBendsItBySemitones)
{
    struct Case
    {
        int rate;
        int32_t key;
        float pitch;
        float glide;
        double expected;
    };
    // Key 100 plays the table of note 91; 44.1 kHz is the tables' own rate, 48 kHz plays them off by 1.47 semitones
    // unless the voice corrects its speed.
    const Case cases[] = { { 44100, 69, 69.0f, 0.5f, 69.0 }, { 48000, 69, 69.3f, 0.5f, 69.3 },
                           { 48000, 57, 57.0f, 0.0f, 56.0 }, { 44100, 57, 57.0f, 1.0f, 58.0 },
                           { 48000, 100, 99.5f, 0.5f, 99.5 } };
    for (const auto& c : cases)
    {
        SynthRig rig (name, {}, c.rate);
        SetConstant (rig, BaseMOD::glideParameter, c.glide);
        PlayNote (rig, c.key, c.pitch, 2.0);
        const double expected = Hertz (c.expected);
        // The ladder's slope across the narrow band tilts its centre by about a cent.
        EXPECT_NEAR (Cents (BandCentre (rig.Segment (0.3, 1.5), c.rate, expected), expected), 0.0, 2.0)
            << c.rate << " " << c.key << " " << c.glide;
    }
}

TEST (TestSynth, TheLevelActsAsPressureSquared)
{
    // One rig plays the note twice, three seconds apart, from the same table: the waveform is the same at both levels.
    double rms[2] {};
    const float pressures[2] = { 0.05f, 0.1f };
    SynthRig rig (name, {}, 48000);
    for (int i = 0; i < 2; ++i)
    {
        SetConstant (rig, BaseMOD::pressureParameter, pressures[i]);
        PlayNote (rig, 52, 52.0f, 1.0, 2.0);
        const auto segment = rig.Segment (3.0 * i + 0.3, 0.6);
        rms[i] = AudioMeasurement::Rms (segment.data(), (int) segment.size());
    }
    ASSERT_GT (rms[0], 0.0);
    EXPECT_NEAR (rms[1] / rms[0], 4.0, 0.2);
}

TEST (TestSynth, ANewVoiceStartsFromZeroAndItsChannelsAreDecorrelated)
{
    SynthRig rig (name, {}, 48000);
    PlayNote (rig, 40, 40.0f, 1.0);
    EXPECT_EQ (rig.Left()[0], 0.0f);
    EXPECT_EQ (rig.Right()[0], 0.0f);
    // Key 40 lasts 584 samples a period: its fade-in spans 146 samples, past the first block.
    const double early = AudioMeasurement::Peak (rig.Left().data(), 16);
    const double later = AudioMeasurement::Peak (rig.Left().data() + 4800, 4800);
    EXPECT_LT (early, 0.25 * later);

    const auto left = rig.Segment (0.2, 0.5);
    const float* r = rig.Right().data() + (left.data() - rig.Left().data());
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (size_t i = 0; i < left.size(); ++i)
    {
        lr += left[i] * r[i];
        ll += left[i] * left[i];
        rr += r[i] * r[i];
    }
    ASSERT_GT (ll * rr, 0.0);
    EXPECT_LT (std::abs (lr) / std::sqrt (ll * rr), 0.5);
}

TEST (TestSynth, ReleaseFallsFortyDecibelsOverTheReleaseTime)
{
    SynthRig rig (name, {}, 48000);
    // Release 0.1 s, 4801 samples (the knob shows 0.5s).
    SetConstant (rig, BaseMOD::releaseParameter, 0.1f);
    // A low level keeps the ladder's saturation out of the way.
    SetConstant (rig, BaseMOD::pressureParameter, 0.1f);
    PlayNote (rig, 57, 57.0f, 1.0);
    auto& synth = rig.GetModule<StringsModule>();
    ASSERT_EQ (synth.Voices().size(), 1);
    const double held = synth.Voices().begin()->value.level;
    rig.Idle (19);
    ASSERT_EQ (synth.Voices().size(), 1);
    EXPECT_NEAR (AudioMeasurement::Db (synth.Voices().begin()->value.level / held), -40.0 * 19 * 128 / 4801, 0.05);

    // Once the level is below 0.001 the entry goes.
    rig.Idle (40);
    EXPECT_EQ (synth.Voices().size(), 0);
}

TEST (TestSynth, VoicesFollowThePitchWithinFourSemitonesAndAreStruckAgainBeyond)
{
    SynthRig rig (name, {}, 48000);
    std::vector<NoteRow> rows;
    // Bends to +3 semitones, then to +5.
    for (int32_t b = 0; b < 30; ++b)
        rows.push_back ({ b, 4001, b + 1, 0, 60, b < 10 ? 60.0f : b < 20 ? 63.0f : 65.0f, 0.5f, 80.0f });
    auto& synth = rig.GetModule<StringsModule>();
    rig.Play (rows, 0, 20);
    ASSERT_EQ (synth.Voices().size(), 1);
    const int32_t first = synth.Voices().begin()->id;
    rig.Play (rows, 20, 10);
    ASSERT_EQ (synth.Voices().size(), 2);
    EXPECT_TRUE (synth.Voices().find (first)->released);
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (TestSynth, SwitchedOffTheInputPassesAndEveryVoiceIsReleased)
{
    SynthRig rig (name, {}, 48000);
    rig.SetInputLevel (0.25f);
    const auto rows = SynthRig::HeldNote (5001, 64, 64.0f, 80.0f, 0, 40);
    rig.Play (rows, 0, 10);
    auto& synth = rig.GetModule<StringsModule>();
    ASSERT_EQ (synth.Voices().size(), 1);
    SetConstant (rig, BaseMOD::switchParameter, 0.0f);
    rig.Play (rows, 10, 10);
    EXPECT_TRUE (synth.Voices().begin()->value.released);
    EXPECT_EQ (rig.Left().back(), 0.25f);
    EXPECT_EQ (synth.glideMeter, 0.0f);
}

TEST (TestSynth, EightVoicesAndTheirReleasesNeverTouchTheHeap)
{
    SynthRig rig (name, {}, 48000);
    SetConstant (rig, BaseMOD::releaseParameter, 1.0f);
    std::vector<NoteRow> rows;
    // Eight notes struck again every ten blocks: their releases pile up beyond the pool.
    for (int32_t b = 0; b < 100; ++b)
        for (int32_t v = 0; v < 8; ++v)
            rows.push_back ({ b, 6000 + 8 * (b / 10) + v, b % 10 + 1, v % 6, 40 + 3 * v, 40.0f + 3 * v, 0.5f, 80.0f });
    rig.Play (rows, 0, 100);
    EXPECT_EQ (rig.Allocations(), 0);
    EXPECT_LE (rig.GetModule<StringsModule>().Voices().size(), BaseMOD::maxVoices);
    EXPECT_GT (AudioMeasurement::Rms (rig.Left().data() + rig.Left().size() - 4800, 4800), 0.0);
}

/*
 * Checks the wheel organ by rendering it offline at 48 kHz and measuring the result: tone
 * amplitudes, spectral peaks, decay rates and phase lags. OrganRig builds an engine, applies one
 * registration in its constructor and appends the rendered blocks to two buffers, so a test
 * finishes its registration first, then plays, then measures. Percussion and contact tests also
 * read the engine's own state. The chain tests leave the engine out and feed a TonewheelChain
 * sample by sample, with test tones of their own.
 */
#include "modules/synths/keyboards/OrganSineTable.h"
#include "modules/synths/keyboards/TonewheelEngine.h"

#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/PluckedString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <numeric>
#include <vector>

namespace
{
    // The literal 48 in the chain tests is one millisecond at this rate, so those windows and
    // their 1000 Hz envelope rate change meaning if this value does.
    constexpr int tonewheelRate = 48000;
    using Voice = KeyboardKeyTracker::Voice;
    using namespace AudioMeasurement;

    // Switches off percussion, scanner, rotary and drive, so that a measured level comes from the
    // drawbars alone. Tests that need one of these effects overwrite the field before they hand
    // the registration to OrganRig.
    TonewheelRegistration Plain (std::array<float, 9> drawbars)
    {
        TonewheelRegistration r;
        r.drawbars = drawbars;
        r.percussion = 0;
        r.scanner = TonewheelChain::scannerOff;
        r.rotary = TonewheelChain::direct;
        r.expression = 1.0f;
        r.click = 0.5f;
        r.drive = 0.0f;
        return r;
    }

    // The default age of 1 stands for a note in its first block; a note carried over from an
    // earlier Play call is passed with a higher age, such as 15 in the percussion cases.
    Voice Note (int32_t id, double pitch, int32_t age = 1, uint8_t legato = 0)
    {
        return { id, age, pitch, 0.5f, legato, 1.0f };
    }

    struct OrganRig
    {
        explicit OrganRig (const TonewheelRegistration& registration, uint32_t counter = 0)
        {
            engine->Create (tonewheelRate);
            // A reset engine takes its next registration at once.
            engine->Reset();
            // Written after Reset and before any block, so the first rendered block starts from
            // exactly this count.
            engine->sampleCounter = counter;
            engine->SetRegistration (registration);
        }

        // blocks of size samples with the voices held (ages advance), optional mono input.
        void Play (std::vector<Voice> voices, double seconds, int size = 128, const float* input = nullptr)
        {
            // The duration is rounded to whole blocks: 0.4 s at 128 samples is 150 blocks, and
            // 0.02 s at 8 samples is 120. Small blocks therefore give a finer view of the engine's
            // state through afterBlock.
            std::vector<float> l ((size_t) size), r ((size_t) size);
            const int blocks = (int) std::lround (seconds * tonewheelRate / size);
            for (int b = 0; b < blocks; ++b)
            {
                engine->ProcessBlock (voices.data(), (int32_t) voices.size(), nullptr,
                                      input != nullptr ? input + (size_t) b * size : nullptr, l.data(), r.data(), size);
                left.insert (left.end(), l.begin(), l.end());
                right.insert (right.end(), r.begin(), r.end());
                // Only this call's copy of the voices ages, since they are passed by value. A
                // later Play starts from the ages its caller gives.
                for (Voice& v : voices)
                    ++v.age;
                if (afterBlock)
                    afterBlock();
            }
        }

        // Skips the first 0.1 s by default, so the contact ramp and bounce stay out of the
        // measurement. The window must lie inside what was played: 0.1 s + 0.5 s just fits the 0.6
        // s that the drawbar test renders.
        double Amplitude (double hz, double from = 0.1, double seconds = 0.5) const
        {
            return GoertzelAmplitude (left.data() + (size_t) (from * tonewheelRate), (int) (seconds * tonewheelRate), hz, tonewheelRate);
        }

        std::unique_ptr<TonewheelEngine> engine = std::make_unique<TonewheelEngine>();
        // Both buffers grow over successive Play calls, so offsets into them count from the rig's
        // first block.
        std::vector<float> left, right;
        std::function<void()> afterBlock;
    };
}

// Twelve wheels make an octave, so wheel 45 lies 36 wheels, or three octaves, above wheel 9: 55 Hz
// × 8 = 440 Hz. Gear ratios only approximate equal temperament, hence a tolerance for each step.
// Wheel 84 gets a wider one because the step up from 83 crosses from one tooth count to the other.
TEST (TonewheelEngine, WheelsFollowTheGearRatios)
{
    EXPECT_NEAR (TonewheelEngine::WheelFrequency (0), 32.692, 0.001);
    EXPECT_DOUBLE_EQ (TonewheelEngine::WheelFrequency (9), 55.0);
    EXPECT_DOUBLE_EQ (TonewheelEngine::WheelFrequency (45), 440.0);
    for (int w = 1; w < TonewheelEngine::wheelCount; ++w)
    {
        const double semitones = 12.0 * std::log2 (TonewheelEngine::WheelFrequency (w) / TonewheelEngine::WheelFrequency (w - 1));
        // The top octave's wheels have 192 teeth and ratios of their own.
        EXPECT_NEAR (semitones, 1.0, w == 84 ? 0.02 : 0.01) << "wheel " << w;
    }
}

TEST (TonewheelEngine, KnownAnswerSixteenFifthAndEightFeetOnA440)
{
    // On MIDI 69, which is key 45, these three drawbars reach wheels 33, 52 and 45: an octave
    // below, a fifth above and the key's own pitch.
    OrganRig rig (Plain ({ 1, 1, 1, 0, 0, 0, 0, 0, 0 }));
    rig.Play ({ Note (1, 69.0) }, 0.8);
    EXPECT_EQ (rig.left, rig.right) << "DIRECT is mono";
    // Of the 38400 samples played, 4800 are skipped and 32768 analysed, so the peak search stays
    // within the buffer.
    const float* steady = rig.left.data() + tonewheelRate / 10;
    for (const double hz : { 220.0, 440.0, 659.1 })
    {
        EXPECT_NEAR (PeakFrequency (steady, 32768, tonewheelRate, hz * 0.9, hz * 1.1), hz, 0.3);
        EXPECT_NEAR (rig.Amplitude (hz), 0.158, 0.03) << hz;
    }
    // These are harmonics of the sounding tones or pitches between them. The limit of 0.005 is
    // about 30 dB below the 0.158 of a sounding wheel.
    for (const double hz : { 330.0, 550.0, 880.0, 1320.0 })
        EXPECT_LT (rig.Amplitude (hz), 0.005) << hz;
}

// A wheel's index is the MIDI key minus 24 plus the drawbar's offset: -12 for 16′, 0 for 8′ and
// +36 for 1′. MIDI 60 on 1′ gives 36 + 36 = 72 and needs no folding; MIDI 48 on 16′ gives 24 - 12
// = 12, the lowest key that still sounds an octave down.
TEST (TonewheelEngine, FootagesSoundTheirWheelsAndFoldAtTheEnds)
{
    struct Case
    {
        int drawbar;
        double key;
        double hz;
    };
    // 16′ below key 24 of the manual (MIDI 48) sounds at 8′ pitch; 1′ on key 55 folds from wheel 91 to 79.
    const Case cases[] = { { 0, 40.0, TonewheelEngine::WheelFrequency (16) },
                           { 0, 48.0, TonewheelEngine::WheelFrequency (12) },
                           { 2, 33.0, 55.0 },
                           { 8, 79.0, TonewheelEngine::WheelFrequency (79) },
                           { 8, 60.0, TonewheelEngine::WheelFrequency (72) } };
    for (const Case& c : cases)
    {
        std::array<float, 9> drawbars {};
        drawbars[(size_t) c.drawbar] = 1.0f;
        OrganRig rig (Plain (drawbars));
        rig.Play ({ Note (1, c.key) }, 0.9);
        // With one drawbar out the strongest peak is the wheel itself, and the wide search from 25
        // to 8000 Hz would show a fold into the wrong octave.
        EXPECT_NEAR (PeakFrequency (rig.left.data() + tonewheelRate / 10, 32768, tonewheelRate, 25.0, 8000.0), c.hz, 0.3)
            << "drawbar " << c.drawbar << " key " << c.key;
    }
    EXPECT_NEAR (TonewheelEngine::WheelFrequency (79), 3136.0, 0.01);
}

TEST (TonewheelEngine, DrawbarPositionsStepThreeDecibels)
{
    std::vector<double> levels;
    for (int step = 0; step <= 8; ++step)
    {
        OrganRig rig (Plain ({ 0, 0, step / 8.0f, 0, 0, 0, 0, 0, 0 }));
        rig.Play ({ Note (1, 69.0) }, 0.6);
        levels.push_back (rig.Amplitude (440.0));
    }
    // Position 0 is fully off rather than one more 3 dB step.
    EXPECT_LT (levels[0], 1e-6);
    // 3 dB apart before the wheel's soft compression a / (1 + 0.068 a) of its drive a (1 at full).
    auto compressed = [] (int step) {
        const double a = std::pow (10.0, -3.0 * (8 - step) / 20.0);
        return a / (1.0 + 0.068 * a);
    };
    // Starts at 2 because the ratio of step 1 to the silent step 0 has no finite level.
    // Compression narrows the loudest step most: from 7 to 8 the drive goes from 0.708 to 1, the
    // output from 0.675 to 0.936, which is about 2.84 dB.
    for (int step = 2; step <= 8; ++step)
        EXPECT_NEAR (Db (levels[(size_t) step] / levels[(size_t) step - 1]), Db (compressed (step) / compressed (step - 1)), 0.03)
            << step;
}

// The percussion setting is 0 for off, 1 and 2 for the second harmonic, 3 and 4 for the third. The
// even settings also lower the drawbars, which is why the 8′ level is compared within each pair.
TEST (TonewheelEngine, PercussionTakesTheOneFootContactAndNormLowersTheDrawbars)
{
    // Key 69: 8′ at 440 Hz, 4′ (second harmonic) at 880, 2⅔′ (third) at 1319.7, 1′ at 3520.
    const double third = TonewheelEngine::WheelFrequency (52 + 12);
    std::vector<double> eight, oneFoot, second, thirdLevel;
    for (int percussion = 0; percussion <= 4; ++percussion)
    {
        auto registration = Plain ({ 0, 0, 1, 0, 0, 0, 0, 0, 1 });
        registration.percussion = percussion;
        // The longest decay, with a time constant of 1.145 s, leaves about 80 % of the harmonic at
        // 0.25 s, where the measuring window ends, so the levels hardly depend on the decay.
        registration.decay = 1.0f;
        OrganRig rig (registration);
        rig.Play ({ Note (1, 69.0) }, 0.4);
        eight.push_back (rig.Amplitude (440.0, 0.05, 0.2));
        oneFoot.push_back (rig.Amplitude (3520.0, 0.05, 0.2));
        second.push_back (rig.Amplitude (880.0, 0.05, 0.2));
        thirdLevel.push_back (rig.Amplitude (third, 0.05, 0.2));
    }
    EXPECT_GT (oneFoot[0], 0.1);
    for (int p = 1; p <= 4; ++p)
        EXPECT_LT (oneFoot[(size_t) p], 0.002 * oneFoot[0]) << "percussion " << p << " silences 1′";
    EXPECT_NEAR (Db (eight[1] / eight[0]), 0.0, 0.05);
    EXPECT_NEAR (Db (eight[2] / eight[1]), -2.97, 0.1) << "NORM";
    EXPECT_NEAR (Db (eight[4] / eight[3]), -2.97, 0.1) << "NORM";
    // The harmonic sounds through the 4′ or 2⅔′ contact although those drawbars are in.
    EXPECT_GT (second[1], 0.05);
    // What remains at the other harmonic is the 8′ wheel's own small third harmonic.
    EXPECT_LT (thirdLevel[1], 0.05 * second[1]);
    EXPECT_GT (thirdLevel[3], 0.05);
    EXPECT_LT (second[3], 0.01 * thirdLevel[3]);
    // With percussion off nothing sounds at 880 Hz, which proves that the level found there with
    // setting 1 is the percussion's.
    EXPECT_LT (second[0], 0.001);
}

TEST (TonewheelEngine, PercussionDecaysWithTheDecayKnobsTimeConstant)
{
    struct Case
    {
        float decay;
        double tau, from, seconds;
    };
    for (const Case c : { Case { 0.0f, 0.105, 0.2, 0.3 }, Case { 1.0f, 1.145, 2.0, 2.0 } })
    {
        // No drawbar is out and the click is at zero, so the percussion tone is all that is left
        // to fit a decay to.
        auto registration = Plain ({});
        registration.percussion = 1;
        registration.decay = c.decay;
        registration.click = 0.0f;
        OrganRig rig (registration);
        rig.Play ({ Note (1, 69.0) }, c.from + c.seconds);
        // The rate is per second and its reciprocal is the time constant. The fast case starts at
        // 0.2 s, roughly two time constants in, and the slow one needs a longer window because its
        // level falls much less in the same time.
        const double measured = DecayRate (rig.left.data() + (size_t) (c.from * tonewheelRate), (int) (c.seconds * tonewheelRate), tonewheelRate, 960);
        EXPECT_NEAR (1.0 / measured, c.tau, 0.03 * c.tau) << "decay " << c.decay;
    }
}

// A note restarts the percussion when no other note is held on with it, even if it replaces the
// old one without a gap. The legato flag prevents this, and so does a note that is still held.
TEST (TonewheelEngine, OnlySeparatedNotesRestartThePercussion)
{
    struct Case
    {
        const char* name;
        std::vector<Voice> next;
        double gap;
        bool restarts;
    };
    const std::vector<Case> cases {
        { "new note replaces the held one", { Note (2, 72.0) }, 0.0, true },
        { "legato replacement", { Note (2, 72.0, 1, 1) }, 0.0, false },
        { "note added to a held one", { Note (1, 69.0, 15), Note (2, 72.0) }, 0.0, false },
        { "legato chord added", { Note (1, 69.0, 15), Note (2, 72.0, 1, 1), Note (3, 76.0, 1, 1) }, 0.0, false },
        { "new note after silence", { Note (2, 72.0) }, 0.1, true },
    };
    for (const Case& c : cases)
    {
        auto registration = Plain ({ 0, 0, 1, 0, 0, 0, 0, 0, 0 });
        registration.percussion = 1;
        // The short decay separates the two outcomes. With a time constant of 0.105 s, an envelope
        // that began at 1 is down to about 0.06 after 0.3 s, while one restarted in the last block
        // is still near 0.97.
        registration.decay = 0.0f;
        OrganRig rig (registration);
        rig.Play ({ Note (1, 69.0) }, 0.3);
        if (c.gap > 0.0)
            rig.Play ({}, c.gap);
        // Exactly one block, so the envelope is read before a restarted percussion has had time to
        // fall below 0.9.
        rig.Play (c.next, 128.0 / tonewheelRate);
        if (c.restarts)
            EXPECT_GT (rig.engine->PercussionEnvelope(), 0.9) << c.name;
        else
            EXPECT_LT (rig.engine->PercussionEnvelope(), 0.1) << c.name;
    }
}

TEST (TonewheelEngine, KeyClickSetsTheContactRampAndBounce)
{
    for (const float click : { 0.0f, 1.0f })
    {
        auto registration = Plain ({ 0, 0, 1, 0, 0, 0, 0, 0, 0 });
        registration.click = click;
        OrganRig rig (registration);
        std::vector<float> contact;
        // Takes the 8′ contact of MIDI 69 after each block of 8 samples, one reading every 1/6 ms.
        rig.afterBlock = [&] { contact.push_back (rig.engine->Key (45).contact[2]); };
        rig.Play ({ Note (1, 69.0) }, 0.02, 8);

        const auto first = std::find_if (contact.begin(), contact.end(), [] (float v) { return v > 0.0f; });
        const auto closed = std::find_if (first, contact.end(), [] (float v) { return v >= 0.999f; });
        ASSERT_NE (closed, contact.end());
        // Counts readings from the first open-to-closing value to the first closed one, so a ramp
        // is resolved to 1/6 ms. 5.5 ms is 33 readings, and the tolerance of 0.35 ms allows about
        // two either way.
        const double rampMs = (double) (closed - first) * 8.0 / tonewheelRate * 1000.0;
        // Searches only from the first closure on, since the rising ramp before it would otherwise
        // supply the minimum.
        const float dip = *std::min_element (closed, contact.end());
        if (click == 0.0f)
        {
            EXPECT_NEAR (rampMs, 5.5, 0.35);
            EXPECT_TRUE (std::is_sorted (contact.begin(), contact.end())) << "no bounce";
        }
        else
        {
            EXPECT_LE (rampMs, 8.0 / tonewheelRate * 1000.0 + 1e-9) << "0.1 ms: within one update";
            EXPECT_LT (dip, 0.75f) << "the contact bounces";
            EXPECT_GT (dip, 0.45f);
        }
        EXPECT_EQ (contact.back(), 1.0f) << "settled";
    }
}

TEST (TonewheelEngine, CountersThatPassTwoToTheThirtyOneOrWrapKeepTheSoundAndThePicks)
{
    PluckedString string (tonewheelRate);
    std::vector<float> input ((size_t) tonewheelRate / 2, 0.0f);
    string.Pluck (45.0, 0.8f, PluckedString::Settings {}, 3u);
    for (size_t i = 20; i < input.size(); ++i)
        input[i] = string.Next();

    // The starts lie 64 samples before 2^31 and 65 before the wrap to zero, so the first block of
    // 128 already spans the edge. The pluck begins at sample 20, before the edge, and the decision
    // about it has to survive the crossing.
    for (const uint32_t counter : { 0x80000000u - 64u, 0xffffffffu - 64u })
    {
        OrganRig rig (Plain ({ 0, 0, 1, 0, 0, 0, 0, 0, 0 }), counter);
        rig.Play ({ Note (1, 69.0) }, 0.5, 128, input.data());
        EXPECT_EQ (rig.engine->Tracker().keys[45].claimed, 1) << "the pluck went to the pressed key";
        EXPECT_TRUE (std::all_of (rig.left.begin(), rig.left.end(), [] (float v) { return std::isfinite (v); }));
        EXPECT_NEAR (PeakFrequency (rig.left.data() + tonewheelRate / 10, 16384, tonewheelRate, 300.0, 600.0), 440.0, 0.3);
    }
}

TEST (TonewheelChain, ScannerSwingsTheDelayByUpTo116MicrosecondsTimesTenAt688Hz)
{
    TonewheelChain chain;
    chain.Create (tonewheelRate, OrganSine::Table());
    chain.SetSettings (TonewheelChain::v3, TonewheelChain::direct, 1.0f, 0.0f);
    const double hz = 200.0;
    // 48000 / 200 is exactly 240 samples, so a phase window of two periods holds whole cycles.
    const int period = tonewheelRate / (int) hz;
    std::vector<float> out ((size_t) tonewheelRate * 2);
    for (size_t n = 0; n < out.size(); ++n)
    {
        float l, r;
        chain.Process (0.1 * std::sin (2.0 * std::numbers::pi * hz * (double) n / tonewheelRate), 0.0, l, r);
        out[n] = l;
    }
    // The lag of the tone, one value a millisecond, from 0.5 s on.
    std::vector<double> lag = TonePhases (out.data() + tonewheelRate / 2, (int) out.size() - tonewheelRate / 2, hz, tonewheelRate, 2 * period, 48);
    // A later arrival is a more negative phase, hence the sign. A lag of 1.16 ms at 200 Hz is
    // about 1.46 radians.
    for (double& value : lag)
        value /= -2.0 * std::numbers::pi * hz;
    const auto [low, high] = std::minmax_element (lag.begin(), lag.end());
    const double swing = *high - *low;
    EXPECT_LE (swing, 0.00116 + 1e-5);
    EXPECT_GT (swing, 0.00100);

    // The sweep's rate from the lag's autocorrelation.
    const double mean = std::accumulate (lag.begin(), lag.end(), 0.0) / (double) lag.size();
    int bestShift = 0;
    double best = -1e300;
    // The lag has one value per millisecond, so a shift is a period in milliseconds. The range
    // holds the expected 145 but neither shift 0 nor two sweeps, which would also match well.
    for (int shift = 100; shift <= 200; ++shift)
    {
        double sum = 0.0;
        for (size_t i = 0; i + (size_t) shift < lag.size(); ++i)
            sum += (lag[i] - mean) * (lag[i + (size_t) shift] - mean);
        if (sum > best)
        {
            best = sum;
            bestShift = shift;
        }
    }
    // Whole shifts make the rate coarse: 145 gives 6.90 Hz and 146 gives 6.85 Hz, and both pass,
    // while 144 and 147 fall outside the tolerance.
    EXPECT_NEAR (1000.0 / bestShift, 6.88, 0.05);
}

TEST (TonewheelChain, RotorsTurnAtTheirSpeedsAndCoastWithTheirTimeConstants)
{
    struct Case
    {
        int32_t rotary;
        double tone, expected, low, high;
        int windows;
    };
    // Horn above the 800 Hz crossover, drum below it: the amplitude of the left side turns with the rotor.
    const Case cases[] = { { TonewheelChain::fast, 3000.0, 6.7, 2.0, 20.0, 4096 },
                           { TonewheelChain::fast, 150.0, 6.08, 2.0, 20.0, 4096 },
                           { TonewheelChain::slow, 3000.0, 2.0 / 3.0, 0.3, 1.5, 16384 },
                           { TonewheelChain::slow, 150.0, 0.6, 0.3, 1.5, 16384 } };
    for (const Case& c : cases)
    {
        TonewheelChain chain;
        chain.Create (tonewheelRate, OrganSine::Table());
        chain.SetSettings (TonewheelChain::scannerOff, c.rotary, 1.0f, 0.0f);
        const int period = (int) std::lround (tonewheelRate / c.tone);
        std::vector<double> samples;
        samples.reserve ((size_t) c.windows * 48 + (size_t) period);
        // One extra period is rendered so that the last envelope window is complete.
        for (size_t n = 0; n < (size_t) c.windows * 48 + (size_t) period; ++n)
        {
            float l, r;
            chain.Process (0.1 * std::sin (2.0 * std::numbers::pi * c.tone * (double) n / tonewheelRate), 0.0, l, r);
            samples.push_back (l);
        }
        std::vector<float> envelope;
        for (int w = 0; w < c.windows; ++w)
        {
            std::complex<double> z;
            for (int i = 0; i < period; ++i)
            {
                const size_t n = (size_t) w * 48 + (size_t) i;
                // Correlating over one whole cycle cancels the tone's own ripple and leaves its
                // amplitude, taken once a millisecond. The peak of that envelope's spectrum is the
                // rotor speed.
                z += samples[n] * std::polar (1.0, -2.0 * std::numbers::pi * c.tone * (double) n / tonewheelRate);
            }
            envelope.push_back ((float) std::abs (z));
        }
        // Two per cent is tight enough to tell the rotors apart: the horn's 6.7 Hz may read no
        // lower than 6.57, the drum's 6.08 no higher than 6.20.
        EXPECT_NEAR (PeakFrequency (envelope.data(), c.windows, 1000.0, c.low, c.high), c.expected, 0.02 * c.expected)
            << "rotary " << c.rotary << " tone " << c.tone;
    }

    TonewheelChain chain;
    chain.Create (tonewheelRate, OrganSine::Table());
    // The first settings after Create put the rotors at full speed at once, so the brake below
    // starts from 6.7 and 6.08 Hz.
    chain.SetSettings (TonewheelChain::scannerOff, TonewheelChain::fast, 1.0f, 0.0f);
    chain.SetSettings (TonewheelChain::scannerOff, TonewheelChain::brake, 1.0f, 0.0f);
    float l, r;
    for (int n = 0; n < (int) (1.12 * tonewheelRate); ++n)
        chain.Process (0.0, 0.0, l, r);
    EXPECT_NEAR (chain.HornSpeed(), 6.7 / std::numbers::e, 0.01);
    // Goes on from the sample where the first loop stopped. The horn has fallen to 1/e after 1.12
    // s, the heavier-moving drum only after 3.1 s in all.
    for (int n = (int) (1.12 * tonewheelRate); n < (int) (3.1 * tonewheelRate); ++n)
        chain.Process (0.0, 0.0, l, r);
    EXPECT_NEAR (chain.DrumSpeed(), 6.08 / std::numbers::e, 0.01);
}

TEST (TonewheelChain, AFullScaleInputAtFullDriveStaysInsideTheLimiter)
{
    float loudest = 0.0f;
    for (const int32_t rotary : { TonewheelChain::direct, TonewheelChain::fast })
        for (const float drive : { 1.0f, 0.0f })
        {
            TonewheelChain chain;
            chain.Create (tonewheelRate, OrganSine::Table());
            chain.SetSettings (TonewheelChain::c3, rotary, 1.0f, drive);
            float peak = 0.0f;
            for (int n = 0; n < tonewheelRate; ++n)
            {
                // A full-scale square wave stays at its peak all the time, which makes it the
                // hardest steady input for a range of ±1.
                const double x = std::sin (2.0 * std::numbers::pi * 150.0 * n / tonewheelRate) > 0.0 ? 1.0 : -1.0;
                float l, r;
                chain.Process (x, x, l, r);
                peak = std::max ({ peak, std::abs (l), std::abs (r) });
            }
            EXPECT_LE (peak, 0.99f) << rotary << " drive " << drive;
            loudest = std::max (loudest, peak);
        }
    // Without this lower bound, an output too quiet to reach the limiter would pass the ceiling
    // check as well.
    EXPECT_GT (loudest, 0.86f) << "the limiter was reached";
}

/*
 * Feeds plucked-string audio and scripted voices through the Halvek Synth node and measures what
 * comes out on its eight channels. SplitterRig drives it one block at a time: Run or RunStrings
 * fills the input, then Process calls the processor and appends each output channel to a growing
 * recording. The tests measure levels, spectral lines and decay on that recording, or look at the
 * synth's list of renderers. Channels 0 to 6 belong to strings and channel 7 carries the
 * transients. A held note is scripted by repeating its id with an age one higher in each block.
 */
#include "modules/synths/splitter/HalvekSawModule.h"

#include "modules/framework/AudioBlock.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/PluckedString.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
    constexpr int host = 5;
    // The block length the processor accepts; a test below has it refuse 64 and 256.
    constexpr int block = 128;
    // 110 Hz, the open A string.
    constexpr float pitchA = 45.0f;

    // Pitch is in semitones with 69 at 440 Hz: 45 gives 6.875 · 2^(48 / 12) = 110 Hz.
    double PitchHz (double pitch) { return 6.875 * std::pow (2.0, (pitch + 3.0) / 12.0); }

    SkelmorFrame::Voice Note (int32_t nid, int32_t age, int32_t string, float pitch, float inputPitch,
                              float pressure = 0.5f)
    {
        // The row carries the pitch twice, rounded to a whole key and exact. The input pitch is
        // set apart from it, so that a test can hold a note at its pitch while the guitar gives
        // none (0).
        auto voice = ScriptedVoice ({ 0, nid, age, string, (int32_t) std::lround (pitch), pitch, pressure, 0.5f });
        voice.inputPitch = inputPitch;
        return voice;
    }

    SkelmorFrame FrameOf (std::initializer_list<SkelmorFrame::Voice> voices)
    {
        SkelmorFrame frame;
        // count is both the next free slot and the final number of voices, so the list may hold at
        // most voiceCapacity of them.
        for (const auto& v : voices)
            frame.voices[frame.count++] = v;
        return frame;
    }

    std::vector<float> Pluck (int rate, double pitch, int samples)
    {
        PluckedString string (rate);
        string.Pluck (pitch, 0.8f, PluckedString::Settings {}, 7);
        std::vector<float> out ((size_t) samples);
        for (auto& x : out)
            x = string.Next();
        return out;
    }

    // The Halvek Synth node on its own, fed mono or eight-channel blocks; every output channel is collected.
    struct SplitterRig
    {
        explicit SplitterRig (int sampleRate = 48000) : rate (sampleRate)
        {
            processor.PrepareModule (rate, block);
            // Both planes are requested once here, so that anything a first request sets up is
            // done before Process starts counting allocations.
            audio.GetMono();
            audio.EightChannelPlane();
        }

        HalvekSawModule& Synth() { return processor.GetSynth(); }
        void SetKnob (int32_t index, float value) { api.SetParameterValue (host, index, value); }

        // One mono block from input (block samples, or silence when null).
        SkelmorFrame* Run (const float* input, SkelmorFrame frame)
        {
            // Process leaves the block in the eight-channel layout, so the mono plane has to be
            // requested again for each run.
            auto* mono = audio.GetMono();
            for (int32_t i = 0; i < block; ++i)
                mono->samples[i] = input != nullptr ? input[i] : 0.0f;
            mono->count = block;
            audio.count = block;
            return Process (frame);
        }

        // One eight-channel block: strings[s] (or silence) on channel s.
        SkelmorFrame* RunStrings (const std::array<const float*, 8>& strings, SkelmorFrame frame)
        {
            audio.SetChannelCount (8);
            auto& plane = *audio.EightChannelPlane();
            // Channels lie in stereo pairs, even ones on the left and odd ones on the right:
            // channel 5 is pairs[2].right.
            for (int32_t c = 0; c < 8; ++c)
                for (int32_t i = 0; i < block; ++i)
                    (c % 2 == 0 ? plane.pairs[c / 2].left : plane.pairs[c / 2].right)[i]
                        = strings[(size_t) c] != nullptr ? strings[(size_t) c][i] : 0.0f;
            audio.count = block;
            return Process (frame);
        }

        // The frame is copied into a member before the call, so a pointer to it that the processor
        // returns or keeps stays valid after the caller's by-value argument is gone.
        SkelmorFrame* Process (SkelmorFrame& frame)
        {
            in = frame;
            bool extra = false;
            // Only ProcessBlock runs between the two counts. The recording below also allocates as
            // it grows, and has to stay outside them.
            const int64_t before = AudioThreadAllocations::Count();
            SkelmorFrame* out = nullptr;
            {
                AudioThreadAllocations::ScopedAudioThread audioThread;
                out = processor.ProcessBlock (audio, &in, &extra);
            }
            allocations += AudioThreadAllocations::Count() - before;
            EXPECT_EQ (audio.layout, AudioBlock::eightChannels);
            const auto& plane = *audio.EightChannelPlane();
            for (int32_t c = 0; c < 8; ++c)
            {
                const float* samples = c % 2 == 0 ? plane.pairs[c / 2].left : plane.pairs[c / 2].right;
                // Appending keeps the recording continuous: block n of a channel starts at sample
                // n · block.
                channels[(size_t) c].insert (channels[(size_t) c].end(), samples, samples + block);
            }
            return out;
        }

        // Amplitude of one frequency over the end of the recording, so the result depends on when
        // it is called. The channel must already hold at least lastSamples samples.
        double Line (int32_t channel, double hz, int32_t lastSamples) const
        {
            const auto& c = channels[(size_t) channel];
            return AudioMeasurement::GoertzelAmplitude (c.data() + c.size() - lastSamples, lastSamples, hz, rate);
        }

        double BlockRms (int32_t channel, int32_t index) const
        {
            return AudioMeasurement::Rms (channels[(size_t) channel].data() + index * block, block);
        }

        const int rate;
        // Members are built in the order they are declared, and the processor takes the api, so
        // the api has to come first.
        CabledModuleAPI api { host };
        HalvekSynthProcessor processor { api, host, LoadData {} };
        AudioBlock audio { AudioBlock::mono, block };
        SkelmorFrame in;
        std::array<std::vector<float>, 8> channels;
        int64_t allocations = 0;
    };

    // The plucked A string with one voice following it on string s, for blocks of the pluck.
    void PlayPluckedA (SplitterRig& rig, int32_t string, int32_t blocks, const std::vector<float>& pluck,
                       int32_t firstBlock = 0)
    {
        for (int32_t b = 0; b < blocks; ++b)
            rig.Run (pluck.data() + (firstBlock + b) * block, FrameOf ({ Note (11, firstBlock + b + 1, string, pitchA, pitchA) }));
    }
}

TEST (AnalyticSignalFilter, PassesPositiveFrequenciesAtTwiceTheAmplitudeAndRejectsNegativeOnes)
{
    for (int rate : { 44100, 48000 })
    {
        AnalyticSignalFilter filter (rate);
        std::vector<std::complex<double>> response (1 << 16);
        // A single unit sample goes in, so the stored output is the impulse response, and the sums
        // below turn it into the gain at one frequency.
        for (size_t n = 0; n < response.size(); ++n)
            response[n] = filter.Step (n == 0 ? 1.0 : 0.0);
        for (double hz : { 100.0, 250.0, 1000.0, 4000.0, 10000.0, 15000.0, 18000.0 })
        {
            std::complex<double> positive, negative;
            const double w = 2.0 * std::numbers::pi * hz / rate;
            for (size_t n = 0; n < response.size(); ++n)
            {
                // The two sums differ only in the sign of the rotation: the first gives the
                // response at +hz, the second at -hz. A filter with real output would give both
                // the same magnitude.
                positive += response[n] * std::polar (1.0, -w * (double) n);
                negative += response[n] * std::polar (1.0, w * (double) n);
            }
            // A real sine splits into two halves at +hz and -hz. Doubling one and dropping the
            // other gives back its full amplitude, hence the division by 2. The -45 dB limit
            // leaves the rejected side under about 0.6 % of the passed one.
            EXPECT_NEAR (AudioMeasurement::Db (std::abs (positive) / 2.0), 0.0, 0.5) << rate << " Hz, " << hz;
            EXPECT_LT (AudioMeasurement::Db (std::abs (negative) / std::abs (positive)), -45.0) << rate << " Hz, " << hz;
        }
    }
}

TEST (BandPassSection, HasUnityGainAtItsCentre)
{
    struct Case
    {
        double hz, q, rate;
    };
    for (const auto& c : { Case { 110.0, 23.9, 48000.0 }, Case { 880.0, 199.5, 44100.0 }, Case { 5000.0, 50.0, 48000.0 },
                           Case { 20000.0, 37.9, 44100.0 } })
    {
        BandPassSection section;
        section.Tune (c.hz, c.q, c.rate);
        const double w = 2.0 * std::numbers::pi * c.hz / c.rate;
        std::complex<double> centre, octave;
        // A high q rings for long: at 880 Hz and q 199.5 the time constant is q / (pi · hz), about
        // 3200 samples. The 262144 samples let it die out, so that cutting the response short does
        // not disturb the 1e-6 tolerance.
        for (int n = 0; n < 1 << 18; ++n)
        {
            const double y = section.Step (n == 0 ? 1.0 : 0.0);
            centre += y * std::polar (1.0, -w * n);
            // Half of w, so this is the gain one octave below the centre. The limit scales with q:
            // 2 / 23.9 is about 0.084 for the first case.
            octave += y * std::polar (1.0, -0.5 * w * n);
        }
        EXPECT_NEAR (std::abs (centre), 1.0, 1e-6) << c.hz;
        EXPECT_NEAR (std::arg (centre), 0.0, 1e-6) << c.hz;
        EXPECT_LT (std::abs (octave), 2.0 / c.q) << c.hz;
    }
}

TEST (HalvekSynth, TheFactoryBuildsItWithItsKnobDefaults)
{
    SynthRig rig ("Halvek Synth");
    auto& node = rig.GetNode<HalvekSynthProcessor>();
    EXPECT_EQ (node.GetDisplayName(), "Halvek Synth");
    EXPECT_TRUE (node.GetSynth().IsNoteEffect() && node.GetSynth().UsesStrings() && node.GetSynth().IsBeforeInstrument());
    EXPECT_EQ (node.GetSynth().GetPanelSize (0, 4).width, 1.5f);
    const std::pair<int32_t, float> defaults[] = { { 0, 1.0f }, { 2, 0.5f }, { 3, 0.5f }, { 4, 0.7f }, { 9, 0.5f },
                                                   { 10, 0.5f }, { 11, 0.5f }, { 18, 0.5f } };
    for (const auto& [index, value] : defaults)
        EXPECT_FLOAT_EQ (StoredModulationValue (rig.api.own[(size_t) index]), value) << index;
    const std::pair<int32_t, int32_t> states[] = { { 0, 7 }, { 2, 6 }, { 3, 6 }, { 4, 6 }, { 5, 6 }, { 10, 3 } };
    for (const auto& [index, value] : states)
        EXPECT_EQ (rig.api.states[(size_t) index], value) << index;
}

TEST (HalvekSynth, WithoutVoicesOnlyTheTransientChannelSoundsAsTheScaledAnalyticInput)
{
    const auto pluck = Pluck (48000, pitchA, 8 * block);
    for (float transience : { 0.5f, 0.3f, 0.0f })
    {
        SplitterRig rig;
        rig.SetKnob (HalvekSawModule::transienceParameter, transience);
        // The reference filter has a state of its own, so it must get the same samples from the
        // very first one, and a new one is needed for each knob value.
        AnalyticSignalFilter reference (48000);
        for (int32_t b = 0; b < 8; ++b)
            ASSERT_NE (rig.Run (pluck.data() + b * block, SkelmorFrame {}), nullptr);
        for (int32_t c = 0; c < 7; ++c)
            EXPECT_EQ (AudioMeasurement::Peak (rig.channels[(size_t) c].data(), 8 * block), 0.0) << c;
        for (size_t i = 0; i < pluck.size(); ++i)
        {
            // The knob works as a gain of twice its value with the sign turned over: 0.5 gives -1,
            // 0.3 gives -0.6 and 0 silences the channel. The comparison is exact, so the rounding
            // to float and the order of the products matter.
            const float expected = -(2.0f * transience * (float) reference.Step (pluck[i]).real());
            ASSERT_EQ (rig.channels[7][i], expected) << transience << " at " << i;
        }
        EXPECT_TRUE (rig.audio.EightChannelPlane()->monoPath);
    }
}

TEST (HalvekSynth, AVoiceSoundsTheHarmonicsOfItsNoteOnItsStringOnly)
{
    const auto pluck = Pluck (48000, pitchA, 40 * block);
    SplitterRig rig;
    constexpr int32_t string = 3;
    PlayPluckedA (rig, string, 40, pluck);
    for (int32_t c = 0; c < 7; ++c)
        if (c != string)
            EXPECT_EQ (AudioMeasurement::Peak (rig.channels[(size_t) c].data(), 40 * block), 0.0) << c;
    EXPECT_FLOAT_EQ (rig.audio.EightChannelPlane()->stringPitch[string], pitchA);

    // The last 2048 samples leave out the attack and resolve about 23 Hz, enough to tell a
    // harmonic from the midpoint 55 Hz away.
    constexpr int32_t window = 16 * block;
    const double fundamental = rig.Line (string, 110.0, window);
    EXPECT_GT (fundamental, 0.01);
    for (int n = 1; n <= 4; ++n)
    {
        const double line = rig.Line (string, 110.0 * n, window);
        // Each harmonic is held against the gap above it, 110 Hz against 165 Hz for the first, so
        // broadband noise alone cannot pass.
        EXPECT_GT (line, 10.0 * rig.Line (string, 110.0 * (n + 0.5), window)) << n;
    }
    ASSERT_EQ (rig.Synth().Renderers().size(), 1u);
    EXPECT_EQ (rig.Synth().Renderers()[0].harmonicCount, 8);
}

TEST (HalvekSynth, TheHarmonicCountFollowsTheFundamental)
{
    struct Case
    {
        double hz;
        int32_t harmonics;
    };
    // The counts fit the whole multiples that stay below about 20 kHz, with eight as the most: 4 ·
    // 4999 = 19996 still counts, a fifth would be 24995, and 21000 Hz leaves none. The values sit
    // just under 5000 and 2500 so that rounding the pitch to float cannot tip a harmonic over the
    // limit.
    for (const auto& c : { Case { 4999.0, 4 }, Case { 2499.0, 8 }, Case { 6000.0, 3 }, Case { 21000.0, 0 } })
    {
        SplitterRig rig;
        const auto pitch = (float) (12.0 * std::log2 (c.hz / 6.875) - 3.0);
        // The input is silent: a voice in the frame is enough to create a renderer.
        rig.Run (nullptr, FrameOf ({ Note (3, 1, 0, pitch, pitch) }));
        ASSERT_EQ (rig.Synth().Renderers().size(), 1u) << c.hz;
        EXPECT_EQ (rig.Synth().Renderers()[0].harmonicCount, c.harmonics) << c.hz;
    }
}

TEST (HalvekSynth, PressureZeroSilencesTheSynthesisButNotTheTransients)
{
    const auto pluck = Pluck (48000, pitchA, 20 * block);
    SplitterRig loud, silent;
    silent.SetKnob (HalvekSawModule::pressureParameter, 0.0f);
    PlayPluckedA (loud, 1, 20, pluck);
    PlayPluckedA (silent, 1, 20, pluck);
    EXPECT_GT (AudioMeasurement::Rms (loud.channels[1].data(), 20 * block), 0.001);
    // Exact zero is expected here, not just a low level. The transient channels of the two rigs
    // must match sample for sample, as the pressure knob may not reach them.
    EXPECT_EQ (AudioMeasurement::Peak (silent.channels[1].data(), 20 * block), 0.0);
    EXPECT_EQ (loud.channels[7], silent.channels[7]);
}

TEST (HalvekSynth, AReleasedVoiceFallsTwentyDecibelsInTwoPeriodsAndIsRemovedBelowTheFloor)
{
    const auto pluck = Pluck (48000, pitchA, 80 * block);
    SplitterRig rig;
    PlayPluckedA (rig, 0, 20, pluck);
    // Two periods of 110 Hz are 872.7 samples, and five times that is 4363.6 samples or 34.09
    // blocks, so the renderer must go in block 35.
    const double periods2 = (float) (2.0 * 48000 / PitchHz (pitchA));
    // Below 1e-5 after 100 dB: five double periods.
    const auto lastBlock = (int32_t) std::floor (5.0 * periods2 / block) + 1;
    int32_t removedAfter = 0;
    for (int32_t b = 1; b <= 60 && removedAfter == 0; ++b)
    {
        // Twenty blocks have been played, so b = 1 continues the pluck at block 20. The empty
        // frame is what releases the voice, while the guitar itself goes on sounding.
        rig.Run (pluck.data() + (19 + b) * block, SkelmorFrame {});
        if (rig.Synth().Renderers().empty())
            removedAfter = b;
        else
            EXPECT_EQ (rig.Synth().Renderers()[0].ReleasedAt(), b);
    }
    EXPECT_EQ (removedAfter, lastBlock);

    // 20 dB in two periods of the note: the level falls as e^(-r t) with r = ln 10 · f / 2.
    const auto period = (int) std::lround (48000 / PitchHz (pitchA));
    // A factor of ten in 2 / f seconds makes r = 2.303 · 110 / 2, about 127 per second. The 14
    // blocks measured start at the release and cover roughly 41 dB, well before the renderer is
    // removed.
    const double rate = AudioMeasurement::DecayRate (rig.channels[0].data() + 20 * block, 14 * block, 48000, period);
    EXPECT_NEAR (rate / (std::numbers::ln10 * PitchHz (pitchA) / 2.0), 1.0, 0.1);
}

TEST (HalvekSynth, AHeldNoteTheGuitarNoLongerCarriesIsResynthesisedAndDarkens)
{
    const auto pluck = Pluck (48000, pitchA, 30 * block);
    SplitterRig rig;
    PlayPluckedA (rig, 2, 30, pluck);
    // The guitar falls silent; the tracker holds the note with no input pitch.
    const auto brightness = [&] (int32_t lastSamples)
    {
        // Harmonics 8 to 20, from 880 to 2200 Hz, relative to the fundamental, so a change of
        // overall level cancels out.
        double high = 0.0;
        for (int n = 8; n <= 20; ++n)
            high += rig.Line (2, 110.0 * n, lastSamples);
        return high / rig.Line (2, 110.0, lastSamples);
    };
    constexpr int32_t window = 16 * block;
    // The pluck ended at age 30; going on at 31 with the same id keeps this the same note.
    int32_t age = 31;
    for (int32_t b = 0; b < 40; ++b)
        rig.Run (nullptr, FrameOf ({ Note (11, age++, 2, pitchA, 0.0f) }));
    ASSERT_EQ (rig.Synth().Renderers().size(), 1u);
    // One for each block held without an input pitch.
    EXPECT_EQ (rig.Synth().Renderers()[0].freezeCount, 40);
    // Both early values must be taken before the long hold, since they read the end of the
    // recording.
    const double early = rig.Line (2, 110.0, window);
    const double earlyBrightness = brightness (window);
    EXPECT_GT (early, 0.01);
    for (int32_t b = 0; b < 1000; ++b)
        rig.Run (nullptr, FrameOf ({ Note (11, age++, 2, pitchA, 0.0f) }));
    // After another 1000 blocks, about 2.7 seconds, the fundamental may have moved by 20 % at
    // most, while the upper harmonics must have lost at least 30 % of their share.
    EXPECT_NEAR (rig.Line (2, 110.0, window) / early, 1.0, 0.2);
    EXPECT_LT (brightness (window), 0.7 * earlyBrightness);
}

TEST (HalvekSynth, PreparingAtANewRateKeepsTheRenderers)
{
    const auto pluck = Pluck (48000, pitchA, 10 * block);
    SplitterRig rig;
    PlayPluckedA (rig, 0, 10, pluck);
    // A copy, not a reference, so it still shows the state from before Prepare.
    const auto before = rig.Synth().Renderers()[0];
    rig.Synth().Prepare (false, 44100, block);
    EXPECT_EQ (rig.Synth().SampleRate(), 44100);
    ASSERT_EQ (rig.Synth().Renderers().size(), 1u);
    const auto& after = rig.Synth().Renderers()[0];
    EXPECT_EQ (after.voice.age, before.voice.age);
    // The filter memories must come through the rate change bit for bit; clearing them would
    // interrupt a sounding note.
    EXPECT_EQ (after.pitchBank[0][0].ic1, before.pitchBank[0][0].ic1);
    EXPECT_EQ (after.inputBank[3][1].ic2, before.inputBank[3][1].ic2);
    // Age 11 follows the ten blocks played, so the kept renderer takes the voice up again and no
    // second one appears.
    ASSERT_NE (rig.Run (pluck.data(), FrameOf ({ Note (11, 11, 0, pitchA, pitchA) })), nullptr);
    EXPECT_EQ (rig.Synth().Renderers().size(), 1u);
}

TEST (HalvekSynth, BlocksOfOtherLengthsOrLayoutsAreLeftAlone)
{
    SplitterRig rig;
    SkelmorFrame frame = FrameOf ({ Note (4, 1, 0, pitchA, pitchA) });
    bool extra = false;
    // One length below and one above the accepted 128. A null result marks a refused block, whose
    // layout and samples must be as they were.
    for (int32_t count : { 64, 256 })
    {
        AudioBlock audio (AudioBlock::mono, count);
        std::fill_n (audio.GetMono()->samples, count, 0.25f);
        EXPECT_EQ (rig.processor.ProcessBlock (audio, &frame, &extra), nullptr) << count;
        EXPECT_EQ (audio.layout, AudioBlock::mono);
        EXPECT_EQ (audio.monoPlane->samples[count - 1], 0.25f);
    }
    AudioBlock stereo (AudioBlock::stereo, block);
    stereo.GetStereo()->left[5] = 0.5f;
    EXPECT_EQ (rig.processor.ProcessBlock (stereo, &frame, &extra), nullptr);
    EXPECT_EQ (stereo.layout, AudioBlock::stereo);
    EXPECT_EQ (stereo.stereoPlane->left[5], 0.5f);
    // The refused blocks carried a new note, which must not have started a renderer either.
    EXPECT_TRUE (rig.Synth().Renderers().empty());
}

TEST (HalvekSynth, EightChannelInputLowPassesEachStringAndFeedsEachVoiceItsOwnString)
{
    // A 5 kHz tone on string 0: each string channel keeps its two one-pole low-passes' worth of it.
    const double hz = 5000.0;
    std::vector<float> tone (40 * block);
    AudioMeasurement::FillSine (tone.data(), (int) tone.size(), 1.0, hz, 48000.0);
    const auto onePole = [&] (double corner)
    {
        const double a = std::exp (-2.0 * std::numbers::pi * corner / 48000.0);
        // Gain of y = (1 - a) x + a y' at the tone. At 5 kHz the 300 Hz corner gives about 0.061
        // and the 800 Hz one 0.161, together 0.0098.
        return (1.0 - a) / std::abs (1.0 - a * std::polar (1.0, -2.0 * std::numbers::pi * hz / 48000.0));
    };
    SplitterRig toneRig;
    // The strings not listed are null and so silent. The tone has amplitude 1, so the line
    // measured below is the gain itself.
    for (int32_t b = 0; b < 40; ++b)
        toneRig.RunStrings ({ tone.data() + b * block }, SkelmorFrame {});
    EXPECT_NEAR (toneRig.Line (0, hz, 16 * block) / (onePole (300.0) * onePole (800.0)), 1.0, 0.03);
    EXPECT_FALSE (toneRig.audio.EightChannelPlane()->monoPath);

    // A voice on string 2 hears string 2 alone: the pluck on string 4 gives it nothing to synthesise on.
    const auto pluck = Pluck (48000, pitchA, 20 * block);
    // All three rigs get the same voice on string 2. The first hears the pluck on string 4, the
    // other two on string 2, the last of them without synthesis.
    SplitterRig other, own, ownSilent;
    ownSilent.SetKnob (HalvekSawModule::pressureParameter, 0.0f);
    for (int32_t b = 0; b < 20; ++b)
    {
        const auto frame = FrameOf ({ Note (11, b + 1, 2, pitchA, pitchA) });
        const float* x = pluck.data() + b * block;
        other.RunStrings ({ nullptr, nullptr, nullptr, nullptr, x }, frame);
        own.RunStrings ({ nullptr, nullptr, x }, frame);
        ownSilent.RunStrings ({ nullptr, nullptr, x }, frame);
    }
    EXPECT_EQ (AudioMeasurement::Peak (other.channels[2].data(), 20 * block), 0.0);
    EXPECT_GT (AudioMeasurement::Rms (other.channels[4].data(), 20 * block), 0.001);
    std::vector<float> synthesis (20 * block);
    for (size_t i = 0; i < synthesis.size(); ++i)
        synthesis[i] = own.channels[2][i] - ownSilent.channels[2][i];
    EXPECT_GT (AudioMeasurement::Rms (synthesis.data(), 20 * block), 0.001);
}

TEST (HalvekSynth, NoBlockAllocatesOnceTheRenderersHaveTheirRoom)
{
    const auto pluck = Pluck (48000, pitchA, 8 * block);
    SplitterRig rig;
    // The first block may still allocate; the count starts after it.
    rig.Run (pluck.data(), SkelmorFrame {});
    rig.allocations = 0;
    // Sixteen new notes every other block: far more renderers ring out than there is room for.
    int32_t nid = 100;
    size_t most = 0;
    for (int32_t b = 0; b < 60; ++b)
    {
        SkelmorFrame frame;
        for (int32_t v = 0; v < SkelmorFrame::voiceCapacity; ++v)
            frame.voices[frame.count++] = Note (nid + v, 1 + b % 2, v % 7, 40.0f + (float) v, 40.0f + (float) v);
        // Each set of ids lasts two blocks, at ages 1 and 2, and is then replaced, so the old
        // notes are left to ring out while new ones ask for renderers.
        if (b % 2 == 1)
            nid += SkelmorFrame::voiceCapacity;
        rig.Run (pluck.data() + (b % 8) * block, frame);
        most = std::max (most, rig.Synth().Renderers().size());
    }
    EXPECT_EQ (rig.allocations, 0);
    // Equality shows both that the limit was reached and that it was not passed; without reaching
    // it, the zero above would prove little.
    EXPECT_EQ (most, (size_t) HalvekSplitterModule::rendererCapacity);
}

/*
 * Checks the amp at three levels: the octave bank alone, the unit fed by UnitRig with raw channel
 * buffers, and the whole module run by ModuleRig through its processor. Most signal tests feed a
 * known tone in blocks of 128, add the string tracks and the residual back together with
 * Reassemble, and compare the sum with the input 32 samples earlier. Note tests compare pointers
 * as well as values: getting the caller's own list or frame back means that nothing was rewritten.
 * Both rigs keep their state between runs, so blocks have to be fed in time order.
 */
#include "modules/amps/halvek/HalvekAmpModule.h"

#include "modules/amps/VeskUnitFrames.h"
#include "modules/amps/halvek/OctaveBank.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

using halvek_amp::HalvekAmpVeskUnit;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int host = 7;

    // Partial k has amplitude 0.2 / k, so the default six can never add up to more than 0.2 * 2.45
    // = 0.49. The phase comes from the absolute sample number n, which keeps the tone continuous
    // across blocks.
    double Tone (double f, int64_t n, int partials = 6)
    {
        double sum = 0.0;
        for (int k = 1; k <= partials; ++k)
            sum += 0.2 / k * std::sin (2.0 * std::numbers::pi * k * f * n / rate);
        return sum;
    }

    // The mono signal a string plane carries: every track's first values plus the residual.
    std::vector<float> Reassemble (const StringBuffer& plane)
    {
        std::vector<float> sum (plane.mix, plane.mix + plane.count);
        for (const auto& record : plane.strings)
            if (record.id != 0)
                for (int64_t j = 0; j < record.count; ++j)
                    sum[(size_t) j] += record.entries[j].sample;
        return sum;
    }

    VeskNoteList OneNote (int32_t nid, int32_t key, float pitch)
    {
        VeskNoteList list;
        list.count = 1;
        auto& note = list.notes[0];
        note.nid = nid;
        note.age = 1;
        note.key = key;
        note.pitch = note.currentPitch = pitch;
        return list;
    }

    // A unit fed one block at a time from channel buffers, with the knob block at the module's defaults.
    struct UnitRig
    {
        // The input frame points straight into data, which has room for six channels of 128
        // samples, so Run takes at most six channels. A passed-through block points there too, and
        // its samples change as soon as a test refills data.
        HalvekAmpVeskUnit unit { rate };
        float knobs[20] {};
        float data[6][128] {};
        VeskUnitFrame output;

        UnitRig()
        {
            knobs[halvek_amp::enableKnob] = 1.0f;
            knobs[halvek_amp::toneKnob] = 0.5f;
        }

        const VeskNoteList* Run (const VeskNoteList& notes, int32_t channels)
        {
            VeskUnitFrame input;
            input.channels = channels;
            input.samples = 128;
            for (int32_t c = 0; c < channels; ++c)
                input.channel[c] = data[c];
            // Cleared before each block, so a check cannot succeed on what the block before left
            // behind.
            output = {};
            return unit.Process (&notes, &input, knobs, &output);
        }
    };

    // The module through its node, as the rack runs it.
    struct ModuleRig
    {
        // The processor is built on the api and module refers into the processor, so these three
        // must stay declared in this order.
        CabledModuleAPI api { host };
        HalvekAmpProcessor processor { api, host, LoadData {} };
        HalvekAmpModule& module = processor.GetHalvekAmp();
        AudioBlock block;
        SkelmorFrame frame;
        bool extra = false;

        explicit ModuleRig (int sampleRate = 48000, int blockSize = 128) { processor.PrepareModule (sampleRate, blockSize); }

        void Set (int32_t index, float value) { api.SetParameterValue (host, index, value); }

        // One mono block of the generator from sample n on; returns the node's frame.
        template <typename Signal>
        SkelmorFrame* RunMono (Signal signal, int64_t n, int32_t count = 128)
        {
            block.count = count;
            auto* mono = block.GetMono();
            mono->count = count;
            // A processed block comes back with the sixStrings layout, so the layout has to be set
            // to mono again before each run.
            block.layout = AudioBlock::mono;
            for (int32_t j = 0; j < count; ++j)
                mono->samples[j] = (float) signal (n + j);
            return processor.ProcessBlock (block, &frame, &extra);
        }
    };

    void AddVoice (SkelmorFrame& frame, int32_t nid, int32_t key, float pitch, int32_t age)
    {
        // Appends without a bounds check; the callers add six voices at most.
        auto& voice = frame.voices[frame.count++];
        voice = {};
        InitVoice (voice, nid, key, false, 0, pitch, 100.0f, 1.0f);
        // Age and input pitch are written after InitVoice, so the values given here stand whatever
        // it stored.
        voice.age = age;
        voice.inputPitch = pitch;
    }
}

TEST (HalvekAmp, SplitsAToneIntoATrackAndTheResidualOfTheDelayedInput)
{
    ModuleRig rig;
    AddVoice (rig.frame, 501, 45, 45.0f, 1);
    const auto signal = [] (int64_t n) { return Tone (110.0, n); };
    std::vector<float> input, reassembled, track, frequencies;
    for (int b = 0; b < 40; ++b)
    {
        auto* out = rig.RunMono (signal, b * 128);
        // With Octave Drop left alone there is nothing to rewrite, so the caller's own frame must
        // come back.
        ASSERT_EQ (out, &rig.frame) << "the unit leaves the notes alone";
        ASSERT_EQ (rig.block.layout, AudioBlock::sixStrings);
        const auto& plane = *rig.block.stringPlane;
        ASSERT_EQ (plane.strings[0].id, 501u);
        const auto sum = Reassemble (plane);
        for (int j = 0; j < 128; ++j)
        {
            input.push_back ((float) signal (b * 128 + j));
            reassembled.push_back (sum[(size_t) j]);
            track.push_back (plane.strings[0].entries[j].sample);
            frequencies.push_back (plane.strings[0].entries[j].frequency);
        }
        // The same voice goes on sounding, so it grows older by one with each block; an age that
        // stayed at 1 would look like a new start every time.
        rig.frame.voices[0].age++;
    }
    // The delay is 32 samples: outputs 0 to 31 are silent, and output 132 must equal input 100.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (reassembled[i], i < 32 ? 0.0f : input[i - 32], 1e-4) << i;
    // The sum alone would also be right if everything stayed in the residual, so the track itself
    // must carry a real share. The first 2048 samples are left out while it settles.
    EXPECT_GT (AudioMeasurement::Rms (track.data() + 2048, 2048), 0.05);
    // Key 45 is the A at 110 Hz.
    EXPECT_NEAR (frequencies.back(), 110.0, 0.5);
}

TEST (HalvekAmp, OctaveDropSoundsAndLeavesAnOctaveDown)
{
    ModuleRig rig;
    rig.Set (halvek_amp::octaveDropKnob, 1.0f);
    AddVoice (rig.frame, 502, 45, 45.0f, 1);
    std::vector<float> mono;
    SkelmorFrame* out = nullptr;
    for (int b = 0; b < 80; ++b)
    {
        out = rig.RunMono ([] (int64_t n) { return 0.3 * std::sin (2.0 * std::numbers::pi * 110.0 * n / rate); }, b * 128);
        const auto sum = Reassemble (*rig.block.stringPlane);
        // 80 blocks give 10240 samples, of which the last 8192 are analysed below, so the first
        // 2048 do not count.
        mono.insert (mono.end(), sum.begin(), sum.end());
        rig.frame.voices[0].age++;
    }
    // The rewritten voices come in another frame; the rig's own frame keeps key 45, which it needs
    // as input for the next block.
    ASSERT_NE (out, &rig.frame);
    EXPECT_EQ (out->voices[0].key, 33);
    EXPECT_FLOAT_EQ (out->voices[0].inputPitch, 33.0f);
    // Twelve semitones down halve the frequency, 110 to 55 Hz, just as key 45 becomes 33.
    EXPECT_NEAR (AudioMeasurement::PeakFrequency (mono.data() + mono.size() - 8192, 8192, rate, 20.0, 1000.0), 55.0, 1.0);
}

TEST (HalvekAmpUnit, PassesEverythingThroughWhenOffAndStartsOverAfterwards)
{
    UnitRig rig;
    for (int j = 0; j < 128; ++j)
        rig.data[0][j] = (float) Tone (110.0, j);
    const auto notes = OneNote (3, 45, 45.0f);
    rig.knobs[halvek_amp::driveKnob] = 1.0f;
    // Four blocks at full drive fill the delay line and move the blend off zero, so anything kept
    // through the pause would show after switching on again.
    for (int b = 0; b < 4; ++b)
        rig.Run (notes, 1);

    rig.knobs[halvek_amp::enableKnob] = 0.4f;
    // Off means no copy at all: the same note list comes back, and the output channel points at
    // the input samples.
    EXPECT_EQ (rig.Run (notes, 1), &notes);
    EXPECT_EQ (rig.output.wholePlane, 0);
    EXPECT_EQ (rig.output.channels, 1);
    EXPECT_EQ (rig.output.channel[0], rig.data[0]);

    // Back on: the dry delay line starts empty again, and the blend starts at its target without a ramp.
    rig.knobs[halvek_amp::enableKnob] = 1.0f;
    rig.knobs[halvek_amp::driveKnob] = 0.0f;
    rig.Run (notes, 1);
    ASSERT_EQ (rig.output.wholePlane, 1);
    const auto sum = Reassemble (*rig.output.Plane());
    for (int j = 0; j < 32; ++j)
        EXPECT_EQ (sum[(size_t) j], 0.0f) << j;
    // Sample 32 is the first sample of this very block, not the tail of one played before the
    // pause.
    for (int j = 32; j < 128; ++j)
        EXPECT_NEAR (sum[(size_t) j], rig.data[0][j - 32], 1e-4) << j;
    // Compared exactly, because a blend still gliding down from full drive would leave a small
    // remainder.
    EXPECT_EQ (rig.unit.GetState().blend, 0.0);
}

TEST (HalvekAmpUnit, MixesStereoByAveragingAndSixStringsBySumming)
{
    for (const int32_t channels : { 2, 6 })
    {
        UnitRig rig;
        const auto notes = OneNote (4, 45, 45.0f);
        std::vector<float> expected, got;
        for (int b = 0; b < 3; ++b)
        {
            for (int32_t c = 0; c < channels; ++c)
                for (int j = 0; j < 128; ++j)
                    rig.data[c][j] = (float) (0.05 * (c + 1) * std::sin (0.01 * (b * 128 + j) * (c + 1)));
            for (int j = 0; j < 128; ++j)
            {
                double sum = 0.0;
                for (int32_t c = 0; c < channels; ++c)
                    sum += rig.data[c][j];
                // At one moment, stereo values of 0.04 and 0.02 give 0.03, while six strings are
                // added without any division.
                expected.push_back ((float) (channels == 2 ? sum / 2 : sum));
            }
            rig.Run (notes, channels);
            const auto sum = Reassemble (*rig.output.Plane());
            got.insert (got.end(), sum.begin(), sum.end());
        }
        // Starts at 32 to skip the empty delay line; got[32] belongs to expected[0].
        for (size_t i = 32; i < got.size(); ++i)
            ASSERT_NEAR (got[i], expected[i - 32], 1e-4) << channels << " channels, sample " << i;
    }
}

TEST (HalvekAmpUnit, DriveBlendsFullyAtTheDryLoudness)
{
    UnitRig rig;
    rig.knobs[halvek_amp::driveKnob] = 0.2f;
    const auto notes = OneNote (5, 45, 45.0f);
    std::vector<float> dry, core;
    for (int b = 0; b < 200; ++b)
    {
        for (int j = 0; j < 128; ++j)
            rig.data[0][j] = (float) Tone (110.0, b * 128 + j);
        rig.Run (notes, 1);
        // The first 100 blocks, 12800 samples or about 0.27 s, are left for the blend and the
        // level matching to settle.
        if (b >= 100)
        {
            dry.insert (dry.end(), rig.data[0], rig.data[0] + 128);
            const auto sum = Reassemble (*rig.output.Plane());
            core.insert (core.end(), sum.begin(), sum.end());
        }
    }
    // A knob at only 0.2 already gives the full blend, so the drive amount and the dry/driven mix
    // are separate things.
    EXPECT_EQ (rig.unit.GetState().blend, 1.0);
    // The driven signal is late against dry, but over 12800 samples of a steady tone that hardly
    // changes the RMS.
    const double ratio = AudioMeasurement::Rms (core.data(), (int) core.size()) / AudioMeasurement::Rms (dry.data(), (int) dry.size());
    EXPECT_NEAR (ratio, 1.0, 0.05);
}

TEST (HalvekAmpUnit, OctaveDropRewritesTheNotesAnOctaveDown)
{
    UnitRig rig;
    rig.knobs[halvek_amp::octaveDropKnob] = 1.0f;
    VeskNoteList notes = OneNote (6, 60, 60.3f);
    notes.notes[1] = OneNote (7, 14, 14.0f).notes[0];
    // Repeats id 6 with another key; the first entry wins, which is why key 48 and not 50 is
    // expected below.
    notes.notes[2] = OneNote (6, 62, 62.0f).notes[0];
    notes.notes[3] = OneNote (8, 140, 64.0f).notes[0];
    notes.count = 4;
    const auto* out = rig.Run (notes, 1);
    ASSERT_NE (out, &notes);
    ASSERT_EQ (out->count, 2) << "each id once, keys of 140 and above left out";
    EXPECT_EQ (out->notes[0].key, 48);
    // The fraction survives the shift: 60.3 - 12 = 48.3.
    EXPECT_FLOAT_EQ (out->notes[0].pitch, 48.3f);
    // Key 14 moves to 2, so a low key is kept as long as the result is still a key.
    EXPECT_EQ (out->notes[1].key, 2);
    EXPECT_FLOAT_EQ (out->notes[1].pitch, 2.0f);
}

TEST (HalvekAmpUnit, RefusesRatesOtherThan44100And48000)
{
    for (const double r : { 32000.0, 96000.0 })
    {
        try
        {
            HalvekAmpVeskUnit unit (r);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << r;
        }
        catch (const std::invalid_argument& error)
        {
            EXPECT_STREQ (error.what(), "VeskUnit requires sample rate 44100/48000");
        }
    }
    // 48000 needs no check of its own here, as UnitRig builds its unit at that rate.
    EXPECT_NO_THROW (HalvekAmpVeskUnit (44100.0));
}

TEST (OctaveBank, HalvesASteadySineAndLeavesSilenceSilent)
{
    halvek_amp::OctaveBank bank (rate);
    ASSERT_EQ (bank.BandCount(), 110);
    // A band's step is its rotation per sample, so its angle is 2 pi f / rate, about 0.00327 for
    // 25 Hz. The next check turns the formula round to get the last band's frequency.
    EXPECT_NEAR (std::arg (bank.Band (0).step), 2.0 * std::numbers::pi * 25.0 / rate, 1e-12);
    EXPECT_NEAR (std::arg (bank.Band (109).step) * rate / (2.0 * std::numbers::pi), 13561.0, 2.0);

    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (bank.Next (0.0), 0.0);
    for (const double f : { 220.0, 660.0 })
    {
        // Without this the second tone would start on the ringing of the first.
        bank.Clear();
        std::vector<float> out (24000);
        for (int n = 0; n < 24000; ++n)
            out[(size_t) n] = (float) bank.Next (0.3 * std::sin (2.0 * std::numbers::pi * f * n / rate));
        // Only the last 8192 of 24000 samples are analysed, after the bands have built up; 220 Hz
        // must come out at 110 and 660 Hz at 330.
        EXPECT_NEAR (AudioMeasurement::PeakFrequency (out.data() + 24000 - 8192, 8192, rate, 20.0, 4000.0), f / 2, 1.5) << f;
    }
}

TEST (HalvekAmpModule, PassesThroughAtOtherSettingsAndForSixStringBlocks)
{
    // Each pair departs from 48000 and 128 in one value only, so either one alone must keep the
    // unit from being built.
    for (const auto& [sampleRate, blockSize] : { std::pair { 96000, 128 }, std::pair { 48000, 64 } })
    {
        ModuleRig rig (sampleRate, blockSize);
        EXPECT_EQ (rig.module.GetUnit(), nullptr);
        AddVoice (rig.frame, 9, 64, 64.0f, 1);
        auto* out = rig.RunMono ([] (int64_t n) { return 0.001 * (n % 50); }, 0, blockSize);
        EXPECT_EQ (out, &rig.frame);
        EXPECT_EQ (rig.block.layout, AudioBlock::mono);
        // Sample 10 was fed as 0.001 * 10 = 0.01 and must come back unchanged.
        EXPECT_FLOAT_EQ (rig.block.monoPlane->samples[10], 0.01f);
    }

    ModuleRig rig;
    ASSERT_NE (rig.module.GetUnit(), nullptr);
    StringBuffer strings;
    strings.count = 128;
    strings.strings[0].id = 77;
    strings.mix[3] = 0.25f;
    rig.block.count = 128;
    rig.block.layout = AudioBlock::sixStrings;
    rig.block.stringPlane = &strings;
    // Octave Drop is on and the unit exists, so only the block's layout can be the reason why
    // notes and strings stay untouched.
    rig.Set (halvek_amp::octaveDropKnob, 1.0f);
    AddVoice (rig.frame, 9, 64, 64.0f, 1);
    EXPECT_EQ (rig.processor.ProcessBlock (rig.block, &rig.frame, &rig.extra), &rig.frame);
    EXPECT_EQ (rig.block.stringPlane, &strings);
    EXPECT_EQ (strings.strings[0].id, 77u);
    EXPECT_EQ (strings.mix[3], 0.25f);
}

TEST (HalvekAmpModule, RewritesAStartingVoiceAndContinuesItsHistory)
{
    ModuleRig rig;
    rig.Set (halvek_amp::octaveDropKnob, 1.0f);
    AddVoice (rig.frame, 11, 64, 64.0f, 1);
    auto& voice = rig.frame.voices[0];
    // Puts a distinct value into one slot of the pitch history, to show that older entries are
    // shifted as well: 63.5 - 12 = 51.5.
    voice.pitch[5] = 63.5f;
    const auto signal = [] (int64_t n) { return Tone (PitchToFrequency (64.0f), n); };
    auto* out = rig.RunMono (signal, 0);
    ASSERT_NE (out, &rig.frame);
    const auto& first = out->voices[0];
    EXPECT_EQ (first.key, 52);
    EXPECT_FLOAT_EQ (first.inputPitch, 52.0f);
    EXPECT_FLOAT_EQ (first.NewestPitch(), 52.0f);
    EXPECT_FLOAT_EQ (first.pitch[5], 51.5f) << "the whole ring moves down";
    // Copied by value, because first refers into a frame that the module may write again on the
    // next block.
    const int32_t head = first.pitchHead;

    // The next block: the tracker's own voice moved on to 64.2; the rewritten history continues from the last one.
    UpdateVoice (voice, 64.2f, 64.2f, 100.0f, 1.0f);
    // Age 2 marks the voice as continuing, so the module must add to its own history instead of
    // rewriting it from the start.
    ASSERT_EQ (voice.age, 2);
    out = rig.RunMono (signal, 128);
    const auto& second = out->voices[0];
    EXPECT_EQ (second.pitchHead, (head + 1) % SkelmorFrame::historyLength);
    EXPECT_FLOAT_EQ (second.NewestPitch(), 52.2f);
    // The old head slot still holds the first block's 52.0, and 64.2 - 12 = 52.2 went into the
    // slot after it.
    EXPECT_FLOAT_EQ (second.pitch[head], 52.0f);
    EXPECT_FLOAT_EQ (second.pitch[5], 51.5f);
}

TEST (HalvekAmpModule, NodeReportsItsCapabilitiesAndSuspendDeletesTheUnit)
{
    ModuleRig rig;
    EXPECT_EQ (rig.processor.GetCapabilities().ToWord(), HalvekAmpProcessor::capabilityWord);
    EXPECT_EQ (HalvekAmpProcessor::capabilityWord, 0x20304u);
    EXPECT_TRUE (rig.module.UsesStrings());
    ASSERT_NE (rig.module.GetUnit(), nullptr);
    rig.Set (halvek_amp::octaveDropKnob, 1.0f);
    AddVoice (rig.frame, 12, 45, 45.0f, 1);
    // One block has to run first, otherwise the reset below would have nothing to clear.
    ASSERT_NE (rig.RunMono ([] (int64_t n) { return Tone (110.0, n); }, 0), &rig.frame);
    EXPECT_EQ (rig.module.GetUnit()->GetState().channels, 1);
    rig.processor.ResetHostStream();
    EXPECT_EQ (rig.module.GetUnit()->GetState().channels, 0) << "the next block starts from a reset";
    // Every band starts at 1 + 0i, so a phasor back at that value shows that the bank was cleared
    // too.
    EXPECT_EQ (rig.module.GetUnit()->GetState().octaves.Band (40).phasor, std::complex<double> (1.0, 0.0));

    rig.processor.Suspend();
    // The unit is asked for anew each time, since a pointer kept from before Suspend would refer
    // to a deleted object.
    EXPECT_EQ (rig.module.GetUnit(), nullptr);
    EXPECT_FALSE (rig.processor.prepared.load());
    rig.processor.PrepareModule (44100, 128);
    EXPECT_NE (rig.module.GetUnit(), nullptr);
}

TEST (HalvekAmpModule, SavesItsFiveKeysAndLoadsWhatIsThere)
{
    ModuleRig rig;
    rig.Set (halvek_amp::enableKnob, 1.0f);
    rig.Set (halvek_amp::octaveDropKnob, 1.0f);
    rig.Set (halvek_amp::driveKnob, 0.25f);
    rig.Set (halvek_amp::toneKnob, 0.75f);
    rig.Set (halvek_amp::retuneKnob, 0.0f);
    ByteBuffer writer;
    ASSERT_TRUE (rig.processor.SaveState (writer, nullptr, false));
    int32_t depth = 0;
    // Order, names and the two decimals are all part of the saved format; Re-Tune is stored under
    // the key autotune.
    EXPECT_EQ (FormatIndentedText (writer, depth),
               "enable : 1.00\noctavedrop : 1.00\ndrive : 0.25\ntone : 0.75\nautotune : 0.00\n");

    // Leaves out octavedrop and tone on purpose: both must keep the values set above, 1.0 and
    // 0.75, and not fall back to defaults.
    const std::string text = "host 7 : Halvek Amp\n{\nenable : 0.00\ndrive : 0.50\nautotune : 1.00\n}";
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    LoadData data;
    data.state = parser.ParseNode (nullptr);
    rig.processor.LoadState (data);
    EXPECT_FLOAT_EQ (rig.api.own[halvek_amp::enableKnob].value, 0.0f);
    EXPECT_FLOAT_EQ (rig.api.own[halvek_amp::driveKnob].value, 0.5f);
    EXPECT_FLOAT_EQ (rig.api.own[halvek_amp::retuneKnob].value, 1.0f);
    EXPECT_FLOAT_EQ (rig.api.own[halvek_amp::toneKnob].value, 0.75f) << "a state without tone keeps Tone";
    EXPECT_FLOAT_EQ (rig.api.own[halvek_amp::octaveDropKnob].value, 1.0f);
}

TEST (HalvekAmpModule, ProcessingAllocatesNothing)
{
    ModuleRig rig;
    rig.Set (halvek_amp::octaveDropKnob, 1.0f);
    rig.Set (halvek_amp::driveKnob, 1.0f);
    rig.Set (halvek_amp::retuneKnob, 1.0f);
    // Six voices on keys 40, 45, 50, 55, 60 and 65, with octave, drive and retune all on, so that
    // the count covers the busiest path.
    for (int v = 0; v < 6; ++v)
        AddVoice (rig.frame, 20 + v, 40 + 5 * v, 40.0f + 5 * v, 1);
    const auto chord = [] (int64_t n) {
        double sum = 0.0;
        for (int v = 0; v < 6; ++v)
            sum += 0.3 * Tone (PitchToFrequency ((float) (40 + 5 * v)), n, 3);
        return sum;
    };
    // The first block runs before counting starts, so what it may set up once is not held against
    // the steady state.
    rig.RunMono (chord, 0);
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int b = 1; b < 30; ++b)
        {
            // Block 0 ran at age 1, so block b is age b + 1 and no voice seems to start again.
            for (int v = 0; v < 6; ++v)
                rig.frame.voices[v].age = b + 1;
            rig.RunMono (chord, b * 128);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

/*
 * Measures the gain and string gain processors with known signals: the law from knob to decibels,
 * the glide, the meter, the settings text and allocations. Each block runs notes first and then
 * audio, and the audio gain moves one glide step per block, so tests of the final level run 1500
 * blocks before reading it. Levels are chosen so that results can be worked out by hand. The
 * string variant repeats this with one level per string on the eight-channel layout.
 */
#include "modules/notes/GainModule.h"

#include "modules/framework/AudioBlock.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/ModuleStateText.h"
#include "tests/support/NoteFrameScript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace
{
    constexpr int gainHost = 6;
    constexpr int blockLength = 128;

    // A voice with a known strike, newest pressure and harmonic levels.
    SkelmorFrame Notes (std::initializer_list<NoteRow> rows)
    {
        const std::vector<NoteRow> list (rows);
        SkelmorFrame frame = ScriptedFrame (list, 0);
        for (int32_t v = 0; v < frame.count; ++v)
            for (auto& harmonic : frame.voices[v].harmonics)
                harmonic.level = harmonic.rawLevel = 0.5f;
        return frame;
    }

    // Runs blocks of a 750 Hz sine (two periods a block at 48 kHz) and answers the last block's samples.
    template <typename Processor>
    std::vector<float> RunSine (Processor& processor, SkelmorFrame& notes, int blocks, float amplitude, int layout)
    {
        std::vector<float> last (blockLength);
        bool extra = false;
        // A block is built anew for each pass because the gain is applied in place. The notes
        // frame is the same one throughout, with its ages unchanged.
        for (int b = 0; b < blocks; ++b)
        {
            SkelmorFrame* out = processor.ProcessNotes (&notes);
            AudioBlock block (layout, blockLength);
            for (int i = 0; i < blockLength; ++i)
            {
                // Two whole periods fit in 128 samples, so each block can start at phase zero
                // without a jump and has the same RMS, amplitude / sqrt (2).
                const float x = amplitude * (float) std::sin (2.0 * std::numbers::pi * 2.0 * i / blockLength);
                if (layout == AudioBlock::mono)
                    block.GetMono()->samples[i] = x;
                else
                    for (auto& pair : block.EightChannelPlane()->pairs)
                    {
                        pair.count = blockLength;
                        pair.left[i] = pair.right[i] = x;
                    }
            }
            if (layout == AudioBlock::eightChannels)
                block.EightChannelPlane()->count = blockLength;
            processor.ProcessBlock (block, out, &extra);
            // Asks the block for its layout after processing rather than using the argument. In
            // eight channels only the left side of pair 0 is returned, which is enough because
            // every channel got the same sine.
            last.assign (block.layout == AudioBlock::mono ? block.GetMono()->samples
                                                          : block.EightChannelPlane()->pairs[0].left,
                         (block.layout == AudioBlock::mono ? block.GetMono()->samples
                                                           : block.EightChannelPlane()->pairs[0].left) + blockLength);
        }
        return last;
    }

    // A period is 64 samples, so sample 16 sits exactly on the crest and the largest sample equals
    // the amplitude, with no error from sampling.
    float Peak (const std::vector<float>& x)
    {
        float peak = 0.0f;
        for (float v : x)
            peak = std::max (peak, std::abs (v));
        return peak;
    }
}

TEST (Gain, TheLawOnNotesAndAudioOnceTheGlideHasSettled)
{
    struct Case
    {
        float knob;
        double decibels;
    };
    // The four points lie on one line, 50 * knob - 40 decibels: 0.8 gives 0, 1.0 gives 10, 0.5
    // gives -15.
    for (const auto& c : { Case { 0.8f, 0.0 }, Case { 1.0f, 10.0 }, Case { 0.0f, -40.0 }, Case { 0.5f, -15.0 } })
    {
        SCOPED_TRACE (c.knob);
        CabledModuleAPI api { gainHost };
        GainProcessor processor (api, gainHost, LoadData {});
        processor.PrepareModule (48000, blockLength);
        api.SetParameterValue (gainHost, GainModule::gainParameter, c.knob);
        SkelmorFrame notes = Notes ({ { 0, 1, 3, 0, 60, 60.0f, 50.0f, 80.0f } });
        // Each block leaves 0.98 of the remaining distance; after 1500 blocks that is below 1e-13,
        // so the gain counts as settled.
        const auto out = RunSine (processor, notes, 1500, 0.01f, AudioBlock::mono);
        const double gain = std::pow (10.0, c.decibels / 20.0);
        EXPECT_NEAR (Peak (out) / 0.01, gain, gain * 1e-4);
        const auto& voice = processor.GetGain().ProcessNotes (&notes)->voices[0];
        // Strike and pressure take the square root of the gain, half the decibels, while harmonics
        // take all of it. At +10 dB the gain is 3.162: strike 80 becomes about 142.3 and a
        // harmonic level of 0.5 becomes 1.58.
        EXPECT_NEAR (voice.strike, 80.0 * std::sqrt (gain), 1e-3 * std::sqrt (gain) * 80.0);
        EXPECT_NEAR (voice.NewestPressure(), 50.0 * std::sqrt (gain), 1e-3 * std::sqrt (gain) * 50.0);
        EXPECT_NEAR (voice.harmonics[4].level, 0.5 * gain, 1e-3 * gain);
    }
}

TEST (Gain, TheMeterReadsTheLevelAndTheGlideTakesFiftyBlocks)
{
    CabledModuleAPI api { gainHost };
    GainProcessor processor (api, gainHost, LoadData {});
    processor.PrepareModule (48000, blockLength);
    SkelmorFrame notes = Notes ({});
    RunSine (processor, notes, 5, 0.1f, AudioBlock::mono);
    // The meter maps -90 to 0 dB onto 0 to 1, so 90 * level - 90 gives decibels back. An amplitude
    // of 0.1 has an RMS of 0.0707, which is -23.01 dB or a level of 0.744.
    const double before = 90.0 * processor.GetGain().GetLevel() - 90.0;
    EXPECT_NEAR (before, 20.0 * std::log10 (0.1 / std::sqrt (2.0)), 0.01);

    api.SetParameterValue (gainHost, GainModule::gainParameter, 1.0f);
    RunSine (processor, notes, 1, 0.1f, AudioBlock::mono);
    // One block covers 2 % of the way from 1 to 3.162.
    EXPECT_NEAR (processor.GetGain().GetGain(), 0.98 + 0.02 * std::pow (10.0, 0.5), 1e-9);
    // With the block above this makes 50, and the gain stands near 2.375.
    RunSine (processor, notes, 49, 0.1f, AudioBlock::mono);
    // 1 - 0.98^50 of the step: 63.6 %.
    EXPECT_NEAR (processor.GetGain().GetGain(), 1.0 + (1.0 - std::pow (0.98, 50.0)) * (std::pow (10.0, 0.5) - 1.0), 1e-6);
    RunSine (processor, notes, 1500, 0.1f, AudioBlock::mono);
    // The meter has risen by the full 10 dB, so it reads the audio after the gain, not before it.
    EXPECT_NEAR (90.0 * processor.GetGain().GetLevel() - 90.0 - before, 10.0, 0.01);

    // Switched off: notes at once unscaled, the audio gliding back to unity.
    api.SetParameterValue (gainHost, 0, 0.0f);
    SkelmorFrame one = Notes ({ { 0, 1, 3, 0, 60, 60.0f, 50.0f, 80.0f } });
    EXPECT_FLOAT_EQ (processor.GetGain().ProcessNotes (&one)->voices[0].strike, 80.0f);
    RunSine (processor, notes, 2000, 0.1f, AudioBlock::mono);
    EXPECT_NEAR (processor.GetGain().GetGain(), 1.0, 1e-6);

    // Silence: the meter falls by 0.9 a block toward -10/90.
    AudioBlock silent (AudioBlock::mono, blockLength);
    bool extra = false;
    const float start = processor.GetGain().GetLevel();
    processor.ProcessBlock (silent, &notes, &extra);
    EXPECT_FLOAT_EQ (processor.GetGain().GetLevel(), 0.9f * start);
}

TEST (StringGain, EachStringItsOwnLevelAndTheAudioEvenWhenOff)
{
    // Only the strikes depend on the switch; the expected audio is the same in both passes.
    for (const float enabled : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (enabled);
        CabledModuleAPI api { gainHost };
        StringGainProcessor processor (api, gainHost, LoadData {});
        processor.PrepareModule (48000, blockLength);
        api.SetParameterValue (gainHost, 0, enabled);
        // String 2 goes to +10 dB and string 5 to -40 dB; the others stay at the default of 0 dB.
        api.SetParameterValue (gainHost, StringGainModule::firstStringParameter + 2, 1.0f);
        api.SetParameterValue (gainHost, StringGainModule::firstStringParameter + 5, 0.0f);
        SkelmorFrame notes = Notes ({ { 0, 1, 3, 2, 50, 50.0f, 50.0f, 80.0f }, { 0, 2, 3, -1, 60, 60.0f, 50.0f, 80.0f },
                                      { 0, 3, 3, 5, 64, 64.0f, 50.0f, 80.0f } });
        SkelmorFrame* out = nullptr;
        bool extra = false;
        AudioBlock block (AudioBlock::eightChannels, blockLength);
        for (int b = 0; b < 1500; ++b)
        {
            out = processor.ProcessNotes (&notes);
            auto* plane = block.EightChannelPlane();
            plane->count = blockLength;
            // The block is reused, so the input has to be written again each time; otherwise the
            // gains would multiply from block to block.
            for (auto& pair : plane->pairs)
            {
                pair.count = blockLength;
                std::fill (pair.left, pair.left + blockLength, 0.01f);
                std::fill (pair.right, pair.right + blockLength, 0.01f);
            }
            processor.ProcessBlock (block, out, &extra);
        }
        const auto* plane = block.EightChannelPlane();
        // Channels 6 and 7 have no level of their own, as there are six string parameters, and
        // pass at 0.01.
        const float expected[8] = { 0.01f, 0.01f, 0.01f * 3.16228f, 0.01f, 0.01f, 0.0001f, 0.01f, 0.01f };
        for (int c = 0; c < 8; ++c)
            EXPECT_NEAR ((c % 2 == 0 ? plane->pairs[c / 2].left : plane->pairs[c / 2].right)[7], expected[c],
                         expected[c] * 1e-3) << c;
        // Square roots of the string gains: 1.77828 for +10 dB and 0.1 for -40 dB. The middle note
        // has string -1 and keeps its strike in both passes.
        const float strikes[3] = { enabled > 0.5f ? 80.0f * 1.77828f : 80.0f, 80.0f,
                                   enabled > 0.5f ? 80.0f * 0.1f : 80.0f };
        for (int v = 0; v < 3; ++v)
            EXPECT_NEAR (out->voices[v].strike, strikes[v], 0.01f) << v;
        // A constant signal has an RMS equal to its value, so 0.0316 reads as -30 dB.
        EXPECT_NEAR (90.0f * processor.GetStringGain().GetLevel (2) - 90.0f, 20.0f * std::log10 (0.0316228f), 0.01f);
    }
}

TEST (Gain, SettingsRoundTrip)
{
    CabledModuleAPI api { gainHost };
    GainProcessor gain (api, gainHost, LoadData {});
    EXPECT_EQ (SavedModuleText (gain), "enable : 1.00\ngain : 0.80\n");
    EXPECT_EQ (api.states[0], 3);
    EXPECT_EQ (api.states[GainModule::gainParameter], 3);

    CabledModuleAPI stringApi { gainHost };
    StringGainProcessor strings (stringApi, gainHost, LoadData {});
    // Parameter 13 is saved as gain3, which puts the first string parameter at 10.
    stringApi.SetParameterValue (gainHost, 13, 0.25f);
    const auto saved = SavedModuleText (strings);
    EXPECT_EQ (saved, "enable : 1.00\ngain0 : 0.80\ngain1 : 0.80\ngain2 : 0.80\ngain3 : 0.25\ngain4 : 0.80\ngain5 : 0.80\n");
    const std::string text = "host 6 : String Gain\n{\n" + saved + "}";
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    LoadData state;
    state.state = parser.ParseNode (nullptr);
    // A second API that has seen no changes: the 0.25 can reach the reloaded module only through
    // the text.
    CabledModuleAPI reloadedApi { gainHost };
    StringGainProcessor reloaded (reloadedApi, gainHost, state);
    EXPECT_EQ (SavedModuleText (reloaded), saved);
}

TEST (Gain, BlocksAllocateNothing)
{
    CabledModuleAPI api { gainHost };
    GainProcessor gain (api, gainHost, LoadData {});
    StringGainProcessor strings (api, gainHost, LoadData {});
    SkelmorFrame notes = Notes ({ { 0, 1, 3, 2, 50, 50.0f, 50.0f, 80.0f } });
    AudioBlock block (AudioBlock::eightChannels, blockLength);
    block.EightChannelPlane();
    bool extra = false;
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int b = 0; b < 20; ++b)
        {
            // The notes call is an argument of the audio call and so runs before it; both fall
            // under the count. The string module then works on the block the gain module has just
            // changed.
            gain.ProcessBlock (block, gain.ProcessNotes (&notes), &extra);
            strings.ProcessBlock (block, strings.ProcessNotes (&notes), &extra);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

/*
 * Feeds scripted notes and audio through the dynamics processor and checks strikes, pressures,
 * fade gains, settings text and allocations. A rig joins a parameter API to one processor; tests
 * set parameters through the API, pass notes in first and then hand the resulting frame to the
 * audio call. Notes are followed from block to block by id and age, so a script has to raise the
 * age by one per block unless it means a new attack. Expected times follow from 128 samples at 48
 * kHz, about 2.67 ms a block.
 */
#include "modules/notes/DynamicsModule.h"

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
#include <string>
#include <vector>

namespace
{
    constexpr int host = 6;
    constexpr int blockSize = 128;
    constexpr int rate = 48000;

    // One processor with its own API, prepared on construction. Tests that need untouched state
    // build another rig, since notes, fades and parameters carry over within one.
    struct DynamicsRig
    {
        explicit DynamicsRig (const LoadData& state = LoadData {}) : processor (api, host, state)
        {
            processor.PrepareModule (rate, blockSize);
        }

        // Scripts one block of notes and returns the processor's output frame. The block argument
        // has to match the block number in the rows. The frame is kept in a member, so the address
        // given to ProcessNotes stays valid after the call.
        SkelmorFrame* Notes (std::vector<NoteRow> rows, int32_t block = 0)
        {
            input = ScriptedFrame (rows, block);
            // 1000 * 128 / 48000 = 2.667 ms, the time by which a note grows older per block.
            input.msPerStep = 1000.0f * blockSize / rate;
            // One flat level in every harmonic makes a gain on the harmonics readable from
            // whichever one is checked.
            for (int32_t v = 0; v < input.count; ++v)
                for (auto& harmonic : input.voices[v].harmonics)
                    harmonic.level = harmonic.rawLevel = 0.25f;
            return processor.ProcessNotes (&input);
        }

        // Members are built in this order: the API must exist before the processor receives it,
        // and the processor before the module reference is bound.
        CabledModuleAPI api { host };
        DynamicsProcessor processor;
        DynamicsModule& module = processor.GetDynamics();
        SkelmorFrame input;
    };

    // Puts the string before the key, as the row expects, and derives the pitch from the key. The
    // default string of -1 matches none of the strings.
    NoteRow Row (int32_t block, int32_t nid, int32_t age, int32_t key, float pressure, float strike, int32_t string = -1)
    {
        return { block, nid, age, string, key, (float) key, pressure, strike };
    }
}

TEST (Dynamics, AtTheDefaultsNotesPassWithTheirStrikeDoubled)
{
    DynamicsRig rig;
    auto* out = rig.Notes ({ Row (0, 1, 1, 52, 30.0f, 40.0f), Row (0, 2, 1, 64, 0.5f, 90.0f) });
    ASSERT_EQ (out->count, 2);
    EXPECT_FLOAT_EQ (out->voices[0].strike, 80.0f);
    EXPECT_FLOAT_EQ (out->voices[1].strike, 180.0f);
    // Both ages go from 1 to 2, so these are the same notes carried on, not new attacks.
    out = rig.Notes ({ Row (1, 1, 2, 52, 35.0f, 40.0f), Row (1, 2, 2, 64, 0.5f, 90.0f) }, 1);
    ASSERT_EQ (out->count, 2);
    EXPECT_EQ (out->voices[0].age, 2);
    EXPECT_FLOAT_EQ (out->voices[0].NewestPressure(), 35.0f);
    EXPECT_FLOAT_EQ (out->voices[1].NewestPressure(), 1.0f) << "the 1..1000 clamp";
    EXPECT_FLOAT_EQ (out->voices[0].NewestBrightness(), rig.input.voices[0].NewestBrightness());
    EXPECT_FLOAT_EQ (out->voices[0].harmonics[3].level, 0.25f);

    // An empty input empties the output; a re-struck note (its age does not follow on) comes back new.
    EXPECT_EQ (rig.Notes ({}, 2)->count, 0);
    rig.Notes ({ Row (3, 1, 5, 52, 30.0f, 40.0f) }, 3);
    // After age 5 a continued note would be 6; age 1 makes it a new attack. The result is twice
    // this row's strike of 50, not the 80 that the earlier strike of 40 gives.
    out = rig.Notes ({ Row (4, 1, 1, 52, 30.0f, 50.0f) }, 4);
    ASSERT_EQ (out->count, 1);
    EXPECT_FLOAT_EQ (out->voices[0].strike, 100.0f);
}

TEST (Dynamics, StrikesThatComeToNothingNeverEnter)
{
    struct Case
    {
        const char* name;
        int32_t parameter;
        float value;
        int32_t key;
        bool enters;
    };
    // At either end of the tone range the gain reaches zero on one side of the keyboard: key 40 at
    // 1.0, key 76 at 0.0. A strike multiplied by zero is not passed on as a silent voice; the note
    // is left out of the frame.
    const Case cases[] = {
        { "strike 0", DynamicsModule::strikeParameter, 0.0f, 60, false },
        { "tone up, key 40", DynamicsModule::toneParameter, 1.0f, 40, false },
        { "tone up, key 76", DynamicsModule::toneParameter, 1.0f, 76, true },
        { "tone down, key 76", DynamicsModule::toneParameter, 0.0f, 76, false },
        { "tone down, key 40", DynamicsModule::toneParameter, 0.0f, 40, true },
    };
    for (const auto& c : cases)
    {
        // A fresh rig per case, so neither the parameter nor the note of one case reaches the
        // next.
        DynamicsRig rig;
        rig.api.SetParameterValue (host, c.parameter, c.value);
        EXPECT_EQ (rig.Notes ({ Row (0, 1, 1, c.key, 30.0f, 40.0f) })->count, c.enters ? 1 : 0) << c.name;
    }
    // Halfway between the centre (0.5, gain 1) and the end (1.0, gain 0) key 40 has a gain of 0.5,
    // and key 76 mirrors it below the centre. At the centre the key does not matter.
    EXPECT_FLOAT_EQ (DynamicsModule::ToneGain (0.75f, 40), 0.5f);
    EXPECT_FLOAT_EQ (DynamicsModule::ToneGain (0.25f, 76), 0.5f);
    EXPECT_FLOAT_EQ (DynamicsModule::ToneGain (0.5f, 20), 1.0f);
}

TEST (Dynamics, HoldKeepsPressureUpOnlyAfterTheFirstTwentyMilliseconds)
{
    DynamicsRig rig;
    rig.api.SetParameterValue (host, DynamicsModule::holdParameter, 0.5f);
    // 2.67 ms a block: the pressure drops from 100 to 10 at age 5 (13 ms) and again at age 12 (32 ms).
    float pressure = 100.0f;
    std::vector<float> out;
    for (int32_t age = 1; age <= 14; ++age)
    {
        // Each dip lasts a single block, so the second one meets a pressure that is back at 100.
        if (age == 5 || age == 12)
            pressure = 10.0f;
        else if (age == 6 || age == 13)
            pressure = 100.0f;
        out.push_back (rig.Notes ({ Row (age, 1, age, 60, pressure, 50.0f) }, age)->voices[0].NewestPressure());
    }
    // Ages start at 1 and indices at 0, so out[4] is age 5 and out[11] is age 12. The held value
    // comes to about 99.75.
    EXPECT_FLOAT_EQ (out[4], 10.0f) << "no hold at 13 ms";
    // Held at two blocks back times the decay: a tenth over 2500 ms.
    EXPECT_NEAR (out[11], 100.0f * std::exp (-std::log (10.0f) * 2.6666667f / 2500.0f), 1e-3f);
}

TEST (Dynamics, SwellFadesTheAudioInFromTheFirstLoudSample)
{
    DynamicsRig rig;
    rig.api.SetParameterValue (host, DynamicsModule::swellParameter, 0.5f);
    EXPECT_EQ (DynamicsModule::SwellText (0.5f), "500 ms");
    EXPECT_EQ (DynamicsModule::SwellText (0.0f), "OFF");
    SkelmorFrame frame;
    bool extra = false;
    // 30 ms of silence, then a constant 0.5.
    const int onset = 1440;
    std::vector<float> gains;
    // 200 blocks are 25600 samples, enough for the onset, the 24000 samples of fade and the last
    // index read, 25450.
    for (int b = 0; b < 200; ++b)
    {
        AudioBlock block (AudioBlock::mono, blockSize);
        for (int i = 0; i < blockSize; ++i)
            block.GetMono()->samples[i] = b * blockSize + i >= onset ? 0.5f : 0.0f;
        rig.processor.ProcessBlock (block, &frame, &extra);
        for (int i = 0; i < blockSize; ++i)
            gains.push_back (block.GetMono()->samples[i] / 0.5f);
    }
    EXPECT_EQ (gains[onset], 0.0f);
    // A quarter of a second is half of the 500 ms fade, so a linear ramp stands at 0.5; the
    // tolerance is one ramp step, 1 / 24000.
    EXPECT_NEAR (gains[onset + rate / 4], 0.5f, 1.0f / 24000.0f);
    EXPECT_FLOAT_EQ (gains[onset + rate / 2 + 10], 1.0f);

    // SWELL 0 leaves audio alone.
    DynamicsRig off;
    AudioBlock block (AudioBlock::mono, blockSize);
    block.GetMono()->samples[3] = 0.25f;
    off.processor.ProcessBlock (block, &frame, &extra);
    EXPECT_EQ (block.GetMono()->samples[3], 0.25f);
}

TEST (Dynamics, EightChannelGatesRestartOnTheirOwnStringsAttack)
{
    DynamicsRig rig;
    rig.api.SetParameterValue (host, DynamicsModule::swellParameter, 0.1f);
    bool extra = false;
    // Fills a new block each time, because processing works in place, and returns the first sample
    // of strings 2 and 3, the two sides of pair 1. The first sample is where a restarted fade
    // shows as exactly zero.
    const auto run = [&] (SkelmorFrame* notes) {
        AudioBlock block (AudioBlock::eightChannels, blockSize);
        auto* plane = block.EightChannelPlane();
        plane->count = blockSize;
        for (auto& pair : plane->pairs)
        {
            pair.count = blockSize;
            std::fill (pair.left, pair.left + blockSize, 0.5f);
            std::fill (pair.right, pair.right + blockSize, 0.5f);
        }
        rig.processor.ProcessBlock (block, notes, &extra);
        return std::pair { plane->pairs[1].left[0], plane->pairs[1].right[0] };
    };
    // 20 ms of fade; after 40 blocks both strings 2 and 3 are at full level.
    SkelmorFrame* notes = rig.Notes ({ Row (0, 1, 5, 50, 30.0f, 40.0f, 2), Row (0, 2, 5, 55, 30.0f, 40.0f, 3) });
    // 40 blocks are about 107 ms, well past the 20 ms fade. The same frame is passed each time,
    // and its age of 5 marks no attack.
    for (int b = 0; b < 40; ++b)
        run (notes);
    EXPECT_EQ (run (notes), (std::pair { 0.5f, 0.5f }));
    // String 2 gets a new note at age 1, while the note on string 3 moves from age 5 to 6 and must
    // keep its full level.
    notes = rig.Notes ({ Row (1, 3, 1, 52, 30.0f, 40.0f, 2), Row (1, 2, 6, 55, 30.0f, 40.0f, 3) }, 1);
    const auto [string2, string3] = run (notes);
    EXPECT_EQ (string2, 0.0f) << "a new attack on string 2 restarts its fade";
    EXPECT_EQ (string3, 0.5f);
}

TEST (Dynamics, SettingsTextAndItsLimits)
{
    DynamicsRig rig;
    EXPECT_EQ (SavedModuleText (rig.processor), "compression : 0.00\nhold : 0.00\ntone : 0.50\nswell : 0.00\n");
    EXPECT_EQ (rig.api.states[DynamicsModule::swellParameter], 3);
    // 1.7 lies above the range and is limited to 1.00; the unreadable x ends as 0.00, which is
    // also the default of hold.
    const std::string text = "host 6 : Dynamics\n{\ncompression : 1.7\nhold : x\ntone : 0.25\nswell : 0.40\n}";
    // The parser receives only a pointer into the text and a pointer to the pool, so both are
    // declared first and outlive it.
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    LoadData state;
    state.state = parser.ParseNode (nullptr);
    DynamicsRig loaded (state);
    EXPECT_EQ (SavedModuleText (loaded.processor), "compression : 1.00\nhold : 0.00\ntone : 0.25\nswell : 0.40\n");
}

TEST (Dynamics, BlocksAllocateNothing)
{
    DynamicsRig rig;
    rig.api.SetParameterValue (host, DynamicsModule::swellParameter, 0.3f);
    rig.input = ScriptedFrame (std::vector<NoteRow> { Row (0, 1, 1, 52, 30.0f, 40.0f, 2) }, 0);
    AudioBlock block (AudioBlock::eightChannels, blockSize);
    // Called before the counter is reset, so anything the plane allocates on first use is not
    // charged to the processing.
    block.EightChannelPlane();
    bool extra = false;
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int b = 0; b < 20; ++b)
            rig.processor.ProcessBlock (block, rig.processor.ProcessNotes (&rig.input), &extra);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

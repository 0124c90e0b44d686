/*
 * Drives a stereo unison effect block by block and checks its sound, its voice bookkeeping and its
 * saved state. A generator makes consecutive string records. The rig wraps each one in an audio
 * block, runs the processor and leaves the stereo result in that same block. Tests then read the
 * two sides, or look into the unit's voices and players for delays, gains and ids. Expected values
 * are worked out here independently, as a mono sum or from a reference hash. The records must
 * follow on from each other, because a gap in the generator's position frees the voices.
 */
#include "modules/effects/unison/UnisonModule.h"

#include "modules/amps/VeskUnitFrames.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/StringFrameGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 5;

    // Member order matters: the processor is built from the api, and the module reference is taken
    // from the processor, so both must be declared before it.
    struct UnisonRig
    {
        // Passing prepare = false leaves the processor without a PrepareModule call, which is how
        // a test gets a module that is not ready.
        explicit UnisonRig (int rate = 48000, bool prepare = true)
        {
            if (prepare)
                processor.PrepareModule (rate, 128);
        }
        // Values are normalised. By the saved text further down, the indices are 0 enable, 1
        // players, 2 pitch drift, 3 stagger, 4 level drift, 5 width and 6 mix.
        void Set (int32_t index, float value) { api.SetParameterValue (host, index, value); }

        // Runs one six-string record through the node; the block comes back stereo.
        void Run (const StringBuffer& record)
        {
            // The block only holds a pointer to its plane, so the record is copied into a member
            // that lives as long as the block.
            plane = record;
            block.count = (int32_t) record.count;
            block.stringPlane = &plane;
            // The processor turns the block's layout into stereo, so it has to be set back to six
            // strings before each run.
            block.layout = AudioBlock::sixStrings;
            processor.ProcessBlock (block, &frame, &extra);
        }
        const float* Left() { return block.GetStereo()->left; }
        const float* Right() { return block.GetStereo()->right; }

        CabledModuleAPI api { host };
        StereoUnisonProcessor processor { api, host, LoadData {} };
        UnisonModule& module = processor.GetUnison();
        StringBuffer plane;
        AudioBlock block;
        SkelmorFrame frame;
        bool extra = false;
    };

    // The frame's mono mix: the mix plane and every sounding record.
    std::vector<float> MonoMix (const StringBuffer& record)
    {
        std::vector<float> m ((size_t) record.count);
        for (int64_t k = 0; k < record.count; ++k)
        {
            double sum = record.mix[k];
            // Id 0 marks a silent record, and a record may hold fewer samples than the block; both
            // checks keep stale entries out of the sum.
            for (const auto& s : record.strings)
                if (s.id != 0 && k < s.count)
                    sum += s.entries[k].sample;
            m[(size_t) k] = (float) sum;
        }
        return m;
    }

    // SplitMix64 as published: the state advances by the golden gamma, then the output function.
    uint64_t SplitMix64Output (uint64_t z)
    {
        // Only the output function is here. The caller must add the increment to the state first,
        // as the base delay test does.
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // A voice is free when its id is 0, so counting the other ids gives the voices still sounding,
    // including those that ring on after their note.
    int ActiveVoices (const UnisonVeskUnit& unit)
    {
        int count = 0;
        for (int v = 0; v < UnisonVeskUnit::voiceCount; ++v)
            count += unit.GetVoice (v).id != 0 ? 1 : 0;
        return count;
    }

    // Returns -1 when no voice plays the id. An id of 0 would find a free voice, so callers pass
    // the id of a started note.
    int VoiceOf (const UnisonVeskUnit& unit, uint64_t id)
    {
        for (int v = 0; v < UnisonVeskUnit::voiceCount; ++v)
            if (unit.GetVoice (v).id == id)
                return v;
        return -1;
    }
}

// Blocks that are not six strings bypass the unison and come out as plain stereo, whether the
// module is ready or not. Readiness needs both a PrepareModule call and a supported rate: 96000 is
// prepared here and still counts as not ready.
TEST (UnisonModule, OtherLayoutsLeaveAsTheirDryStereoForm)
{
    struct Case
    {
        int rate;
        bool prepare;
        int layout;
    };
    const Case cases[] = { { 48000, true, AudioBlock::mono },         { 44100, true, AudioBlock::stereo },
                           { 48000, true, AudioBlock::eightChannels }, { 48000, false, AudioBlock::stereo },
                           { 96000, true, AudioBlock::mono } };
    for (const auto& c : cases)
    {
        UnisonRig rig (c.rate, c.prepare);
        EXPECT_EQ (rig.module.IsReady(), c.prepare && c.rate != 96000);
        AudioBlock block (c.layout, 128);
        std::vector<float> expectedLeft (128), expectedRight (128);
        for (int i = 0; i < 128; ++i)
        {
            const float a = 0.01f * (float) (i - 64);
            if (c.layout == AudioBlock::mono)
            {
                block.GetMono()->samples[i] = a;
                expectedLeft[(size_t) i] = expectedRight[(size_t) i] = a;
            }
            else if (c.layout == AudioBlock::stereo)
            {
                // One sample of 40 shows the limit: a ready module holds it to 32, while one that
                // is not ready passes it through untouched.
                block.GetStereo()->left[i] = i == 5 ? 40.0f : a;
                block.GetStereo()->right[i] = -a;
                expectedLeft[(size_t) i] = i == 5 ? (rig.module.IsReady() ? 32.0f : 40.0f) : a;
                expectedRight[(size_t) i] = -a;
            }
            else
            {
                auto* plane = block.EightChannelPlane();
                plane->count = 128;
                for (int ch = 0; ch < 8; ++ch)
                {
                    // Channel ch sits in pair ch / 2, even channels on the left and odd ones on
                    // the right, so channel 3 is the right side of pair 1. Channels 6 and 7 carry
                    // a constant 5 that must not reach the output.
                    auto& pair = plane->pairs[ch / 2];
                    pair.count = 128;
                    (ch % 2 == 0 ? pair.left : pair.right)[i] = ch < 6 ? a * (float) (ch + 1) : 5.0f;
                }
                // (1 + 2 + ... + 6) a / 6.
                expectedLeft[(size_t) i] = expectedRight[(size_t) i] = 3.5f * a;
            }
        }
        rig.processor.ProcessBlock (block, &rig.frame, &rig.extra);
        // The layout is asserted first, because the loop below reads the block as stereo.
        ASSERT_EQ (block.layout, AudioBlock::stereo) << c.layout;
        for (int i = 0; i < 128; ++i)
        {
            ASSERT_NEAR (block.GetStereo()->left[i], expectedLeft[(size_t) i], 1e-6f) << c.layout << " " << i;
            ASSERT_NEAR (block.GetStereo()->right[i], expectedRight[(size_t) i], 1e-6f) << c.layout << " " << i;
        }
    }
}

TEST (UnisonModule, MixOrEnableOffGiveTheFramesMonoMixAndDefaultsSpreadOneString)
{
    // Mix and enable are separate ways to turn the effect off, and both must end at the same dry
    // signal.
    for (const int knob : { 6, 0 })
    {
        UnisonRig rig;
        StringFrameGenerator strings (48000);
        strings.Start ({ 0, 77, 220.0, 0.2 });
        for (int b = 0; b < 45; ++b)
        {
            // The knob is turned after 20 blocks, so the same run first proves that the sides
            // differ and then that they meet again.
            if (b == 20)
                rig.Set (knob, 0.0f);
            const auto record = strings.Next();
            rig.Run (record);
            const auto mono = MonoMix (record);
            bool spread = false;
            for (int i = 0; i < 128; ++i)
                spread = spread || std::abs (rig.Left()[i] - rig.Right()[i]) > 1e-4f;
            // Defaults: pans of +-0.33 and +-1 times 0.85 part the sides.
            if (b >= 10 && b < 20)
            {
                EXPECT_TRUE (spread) << b;
            }
            // After the 5 ms ramp (240 samples) and eight of the mix's 5 ms time constants.
            if (b >= 36)
            {
                for (int i = 0; i < 128; ++i)
                {
                    ASSERT_NEAR (rig.Left()[i], mono[(size_t) i], 1e-4f) << knob << " " << b << " " << i;
                    ASSERT_NEAR (rig.Right()[i], mono[(size_t) i], 1e-4f) << knob << " " << b << " " << i;
                }
            }
        }
    }
}

TEST (UnisonVeskUnit, PansKeepPowerTwoOverN)
{
    for (const int n : { 4, 8 })
        for (const double w : { 0.0, 0.5, 0.85, 1.0 })
        {
            double left[8], right[8];
            UnisonVeskUnit::PanGains (w, n, left, right);
            // Each sounding player carries a power of 2 / n, 0.5 for four and 0.25 for eight, so
            // the total stays 2 at both counts. Width only moves that power between the sides.
            // Entries from n upwards must be written as zero, since the arrays start
            // uninitialised.
            for (int k = 0; k < 8; ++k)
                EXPECT_NEAR (left[k] * left[k] + right[k] * right[k], k < n ? 2.0 / n : 0.0, 1e-12) << n << " " << k;
        }
}

TEST (UnisonVeskUnit, BaseDelaysFollowTheSplitMixReferenceBitForBit)
{
    const uint64_t ids[] = { 1, 77, 0xfeedface12345678ull, ~0ull };
    for (const int rate : { 44100, 48000 })
        for (const float stagger : { 0.625f, 1.0f, 0.1f })
            for (const uint64_t id : ids)
            {
                UnisonRig rig (rate);
                // The stagger is set before the first block, so the voice already starts with it.
                rig.Set (3, stagger);
                StringFrameGenerator strings (rate);
                strings.Start ({ 2, id, 330.0, 0.1 });
                rig.Run (strings.Next());
                const auto& unit = rig.module.GetUnit();
                const int v = VoiceOf (unit, id);
                ASSERT_GE (v, 0);
                // Stagger scales to at most 40 ms: 0.625 gives 0.04 x 0.625 = 25 ms. At 48000 the
                // base delays then lie between (0.002 + 0.005) x 48000 = 336 and (0.002 + 0.025) x
                // 48000 = 1296 samples.
                const double sigma = 0.04 * stagger;
                for (uint64_t k = 0; k < 8; ++k)
                {
                    // Multiplying by k + 1 gives each player its own seed, player 0 included, so
                    // one note's players get different delays while the same id always yields the
                    // same set.
                    const uint64_t z = SplitMix64Output ((id ^ ((k + 1) * 0xdb4f0b9175ae2165ull)) + 0x9e3779b97f4a7c15ull);
                    // The shift keeps the top 53 bits and the divisor is 2^53, so u is an exact
                    // double in [0, 1). The comparison below is exact, so a change in the order of
                    // these operations may already fail it.
                    const double u = (double) (z >> 11) / 9007199254740992.0;
                    const double expected = (0.002 + (0.2 + 0.8 * u) * sigma) * rate;
                    const double base = unit.GetVoice (v).players[k].baseDelay;
                    EXPECT_EQ (base, expected) << id << " " << k;
                    EXPECT_GE (base, (0.002 + 0.2 * sigma) * rate);
                    EXPECT_LE (base, (0.002 + 1.0 * sigma) * rate);
                }
            }
}

TEST (UnisonVeskUnit, DriftsStayWithinTheirLawsAndVanishAtZero)
{
    // Full pitch drift allows 10 cents and full level drift 2 dB, so the first case stays within 3
    // cents and 0.75 dB. At zero, both must stand exactly still.
    struct Case
    {
        float pitchDrift;
        float levelDrift;
    };
    for (const Case c : { Case { 0.3f, 0.375f }, Case { 1.0f, 1.0f }, Case { 0.0f, 0.0f } })
    {
        UnisonRig rig;
        rig.Set (2, c.pitchDrift);
        rig.Set (4, c.levelDrift);
        // All eight players are switched on, so the worst values below cover every player of the
        // voice.
        rig.Set (1, 1.0f);
        StringFrameGenerator strings (48000);
        strings.Start ({ 1, 4242, 196.0, 0.2 });
        double worstCents = 0.0, worstDb = 0.0;
        int v = -1;
        // Eight seconds: several segments of every walk.
        for (int b = 0; b < 3000; ++b)
        {
            rig.Run (strings.Next());
            v = VoiceOf (rig.module.GetUnit(), 4242);
            ASSERT_GE (v, 0) << b;
            const auto& voice = rig.module.GetUnit().GetVoice (v);
            for (int k = 0; k < 8; ++k)
            {
                const auto& player = voice.players[(size_t) k];
                // A sine read through a delay changing by s samples a sample sounds at (1 - s) times its frequency.
                worstCents = std::max (worstCents, std::abs (1200.0 * std::log2 (1.0 - player.delayStep)));
                worstDb = std::max (worstDb, std::abs (20.0 * std::log10 (player.gain)));
                // Player 0 is left out, because it is the direct player and does not sit at its
                // base delay.
                if (c.pitchDrift == 0.0f && k > 0)
                {
                    ASSERT_EQ (player.delay, player.baseDelay) << k;
                }
                if (c.levelDrift == 0.0f)
                {
                    ASSERT_EQ (player.gain, 1.0) << k;
                }
            }
        }
        // A walk's segment is whole 64-sample steps, so up to 0.2 % shorter than the law's.
        EXPECT_LE (worstCents, 10.0 * c.pitchDrift * 1.003 + 1e-9) << c.pitchDrift;
        EXPECT_LE (worstDb, 2.0 * c.levelDrift + 1e-6) << c.levelDrift;
        if (c.pitchDrift > 0.0f)
        {
            // The upper bounds alone would also pass for a walk that never starts, so at least a
            // fifth of the allowed range must be reached.
            EXPECT_GT (worstCents, 2.0 * c.pitchDrift) << "the walk moves";
        }
    }
}

TEST (UnisonVeskUnit, AVoiceSoundsOnForItsHoldAfterItsNoteStops)
{
    for (const int rate : { 44100, 48000 })
    {
        // The fraction is cut before 64 samples are added: 0.046 x 44100 = 2028.6 becomes 2028,
        // and the hold is 2092.
        const int hold = (int) std::trunc (0.046 * rate) + 64;
        EXPECT_EQ (hold, rate == 44100 ? 2092 : 2272);
        UnisonRig rig (rate);
        StringFrameGenerator strings (rate);
        strings.Start ({ 3, 9, 147.0, 0.2 });
        for (int b = 0; b < 10; ++b)
            rig.Run (strings.Next());
        ASSERT_EQ (ActiveVoices (rig.module.GetUnit()), 1) << rate;
        strings.Stop (3);
        // The last block is shortened so that exactly the hold is played: 2092 samples are 16
        // blocks of 128 and one of 44. The voice must survive all of them and be freed by the
        // single sample that follows.
        for (int left = hold; left > 0; left -= std::min (left, 128))
            rig.Run (strings.Next (std::min (left, 128)));
        EXPECT_EQ (ActiveVoices (rig.module.GetUnit()), 1) << rate;
        rig.Run (strings.Next (1));
        EXPECT_EQ (ActiveVoices (rig.module.GetUnit()), 0) << rate;
    }
}

TEST (UnisonVeskUnit, SameIdSameSoundAndAJumpFreesEveryVoice)
{
    const auto render = [] (std::vector<float>& out) {
        UnisonRig rig;
        rig.Set (1, 1.0f);
        StringFrameGenerator strings (48000);
        strings.Start ({ 0, 1234567, 110.0, 0.2 });
        strings.Start ({ 4, 7654321, 165.0, 0.1 });
        for (int b = 0; b < 200; ++b)
        {
            rig.Run (strings.Next());
            out.insert (out.end(), rig.Left(), rig.Left() + 128);
            out.insert (out.end(), rig.Right(), rig.Right() + 128);
        }
    };
    std::vector<float> first, second;
    render (first);
    render (second);
    ASSERT_EQ (first.size(), second.size());
    // The bytes are compared, not the values, so even a zero with a different sign would count as
    // a difference. The size check above keeps memcmp inside both buffers.
    EXPECT_EQ (std::memcmp (first.data(), second.data(), first.size() * sizeof (float)), 0);

    UnisonRig rig;
    StringFrameGenerator strings (48000);
    strings.Start ({ 0, 5, 110.0, 0.2 });
    for (int b = 0; b < 5; ++b)
        rig.Run (strings.Next());
    strings.Start ({ 1, 6, 220.0, 0.2 });
    rig.Run (strings.Next());
    strings.Stop (1);
    rig.Run (strings.Next());
    // Note 6 stopped but its voice still rings.
    EXPECT_EQ (ActiveVoices (rig.module.GetUnit()), 2);
    // The skip leaves a gap of 64 samples before the next record, which the unit must treat as a
    // jump in time.
    strings.Skip (64);
    rig.Run (strings.Next());
    // Everything was freed before the block; note 5 starts over in a fresh voice.
    EXPECT_EQ (ActiveVoices (rig.module.GetUnit()), 1);
    // Note 5 had already played seven blocks, so a count of 128 shows that its voice began again
    // with this one.
    EXPECT_EQ (rig.module.GetUnit().GetVoice (VoiceOf (rig.module.GetUnit(), 5)).written, 128u);
}

TEST (UnisonVeskUnit, DelaysBeforeTheFirstSampleReadZeros)
{
    UnisonRig rig;
    // Without level drift each player's gain is exactly 1, so the pan gains alone set the expected
    // level.
    rig.Set (4, 0.0f);
    StringFrameGenerator strings (48000);
    strings.Start ({ 0, 31, 440.0, 0.3 });
    auto record = strings.Next();
    // Clearing the mix plane leaves string 0 as the only source in the output.
    std::fill (std::begin (record.mix), std::end (record.mix), 0.0f);
    rig.Run (record);
    // The shortest base delay is 2 ms + 0.2 x 25 ms = 336 samples: the whole first block is the direct player.
    double left[8], right[8];
    // Width 0.85 and four players are the defaults that the rig still has. Only the first pair of
    // gains is used, as players 1 to 3 still read from before the note's start.
    UnisonVeskUnit::PanGains (0.85, 4, left, right);
    for (int i = 0; i < 128; ++i)
    {
        const float e = record.strings[0].entries[i].sample;
        ASSERT_NEAR (rig.Left()[i], e * left[0], 1e-6f) << i;
        ASSERT_NEAR (rig.Right()[i], e * right[0], 1e-6f) << i;
    }
}

TEST (StereoUnisonProcessor, CapabilityKeysTextsAndNoAllocation)
{
    UnisonRig rig;
    EXPECT_EQ (rig.processor.GetDisplayName(), "Stereo Unison");
    EXPECT_EQ (rig.processor.GetCapabilities().ToWord(), 0x10000u);
    for (int p = 0; p < 7; ++p)
    {
        EXPECT_FLOAT_EQ (rig.api.own[(size_t) p].value, UnisonVeskUnit::defaults[p]) << p;
        EXPECT_EQ (rig.api.states[(size_t) p], 3) << p;
    }

    const std::pair<int, const char*> texts[] = { { 1, "4" }, { 2, "3.0 ct" }, { 3, "25.0 ms" }, { 4, "0.75 dB" },
                                                  { 5, "85%" }, { 6, "100%" } };
    for (const auto& [index, text] : texts)
        EXPECT_EQ (UnisonModule::ParameterText (index, UnisonVeskUnit::defaults[index]), text) << index;
    EXPECT_EQ (UnisonModule::ParameterText (1, 0.5f), "8");

    // Each value has at most two decimals, so the saved text with its two decimals loses nothing
    // on the way back.
    const float values[7] = { 0.0f, 1.0f, 0.11f, 0.22f, 0.33f, 0.44f, 0.55f };
    for (int p = 0; p < 7; ++p)
        rig.Set (p, values[p]);
    ByteBuffer writer;
    ASSERT_TRUE (rig.processor.SaveState (writer, nullptr, false));
    int32_t depth = 0;
    const auto saved = FormatIndentedText (writer, depth);
    EXPECT_EQ (saved, "enable : 0.00\nplayers : 1.00\npitchdrift : 0.11\nstagger : 0.22\nleveldrift : 0.33\n"
                      "width : 0.44\nmix : 0.55\n");
    // The saved lines become the body of a node. Its header says 6 while the processor uses host
    // 5, and the values must be restored all the same.
    const std::string text = "host 6 : Stereo Unison\n{\n" + saved + "}";
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    LoadData data;
    data.state = parser.ParseNode (nullptr);
    // A second api starts without the values set above, so what is found in it can only come from
    // the loaded text.
    CabledModuleAPI api { host };
    StereoUnisonProcessor restored (api, host, data);
    for (int p = 0; p < 7; ++p)
        EXPECT_FLOAT_EQ (api.own[(size_t) p].value, values[p]) << p;

    // Eight records of eight players each, after the first block made the stereo plane.
    UnisonRig busy;
    busy.Set (1, 1.0f);
    StringFrameGenerator strings (48000);
    for (int s = 0; s < 8; ++s)
        strings.Start ({ s, (uint64_t) (100 + s), 82.0 * (s + 1), 0.05 });
    // The first block makes the stereo plane, so it runs before the counter is reset.
    busy.Run (strings.Next());
    AudioThreadAllocations::Reset();
    {
        // The scope covers only the loop, so the checks after it run outside. The generator's Next
        // is inside, so it must not allocate either.
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int b = 0; b < 50; ++b)
            busy.Run (strings.Next());
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_EQ (ActiveVoices (busy.module.GetUnit()), 8);
}

/*
 * Tests the expressor from its arithmetic up to the whole node, and the harmonics module's choice
 * of lead voice. The first tests call the program directly. The next ones drive a single voice
 * renderer, and the rest send mono blocks and note frames through a processor and compare the
 * stereo result, the renderers or the saved text. The rig carries filter and envelope state from
 * block to block, so the order of its calls and the rising ages of the notes matter. Expected
 * values are worked out from formulas, from a second program or from an untouched rig, and several
 * are compared exactly.
 */
#include "modules/effects/halvek/HalvekExpressorModule.h"
#include "modules/effects/halvek/HalvekHarmonicsModule.h"

#include "modules/framework/AudioBlock.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 5;
    constexpr int rate = 48000;
    constexpr int block = 128;
    // FastPow of anything at exponent 0.
    constexpr double neutralCurve = 0.9710078239440918;

    // The key also serves as the pitch, so notes are in tune. Ages count blocks from 1, the note's
    // first block.
    SkelmorFrame::Voice KeyVoice (int32_t nid, int32_t age, int32_t key, float pressure = 0.5f)
    {
        return ScriptedVoice ({ 0, nid, age, 0, key, (float) key, pressure, 0.5f });
    }

    // The list must hold no more than voiceCapacity voices.
    SkelmorFrame FrameOf (std::initializer_list<SkelmorFrame::Voice> voices)
    {
        SkelmorFrame frame;
        for (const auto& v : voices)
            frame.voices[frame.count++] = v;
        return frame;
    }

    // A program as its module sets it up at 48 kHz.
    struct PreparedProgram : ExpressorProgram
    {
        PreparedProgram()
        {
            Initialise();
            // Prepare wants variables for the attack and release times. They are dropped here,
            // since these tests step the program without the fades around a note.
            int32_t attack = 0, release = 0;
            Prepare (48000.0, 8, attack, release);
        }
    };

    // The expressor node on its own, fed mono blocks.
    struct ExpressorRig
    {
        explicit ExpressorRig (const LoadData& state = {}) : processor (api, host, state)
        {
            processor.PrepareModule (rate, block);
            // Both layouts are asked for once here, so that whatever they set up is done before
            // Run starts to count allocations.
            audio.GetStereo();
            audio.GetMono();
        }

        HalvekExpressorModule& Expressor() { return processor.GetExpressor(); }

        // Plays one block and appends both output channels to left and right. A null input plays
        // silence. The frame is taken by value, so the processor works on this call's own copy.
        void Run (const float* input, SkelmorFrame frame)
        {
            // The previous block left the audio stereo, so the mono layout is asked for again each
            // time.
            auto* mono = audio.GetMono();
            for (int32_t i = 0; i < block; ++i)
                mono->samples[i] = input != nullptr ? input[i] : 0.0f;
            audio.count = block;
            bool extra = false;
            const int64_t before = AudioThreadAllocations::Count();
            {
                // The scope ends before the output is collected, so the growth of the vectors
                // below is not charged to the audio thread.
                AudioThreadAllocations::ScopedAudioThread audioThread;
                EXPECT_EQ (processor.ProcessBlock (audio, &frame, &extra), &frame);
            }
            allocations += AudioThreadAllocations::Count() - before;
            // In a helper a failed ASSERT leaves only the helper: the test goes on, with nothing
            // appended for this block.
            ASSERT_EQ (audio.layout, AudioBlock::stereo);
            left.insert (left.end(), audio.stereoPlane->left, audio.stereoPlane->left + block);
            right.insert (right.end(), audio.stereoPlane->right, audio.stereoPlane->right + block);
        }

        // Declared before the processor, which is built on it and is destroyed first.
        CabledModuleAPI api { host };
        HalvekExpressorProcessor processor;
        AudioBlock audio { AudioBlock::mono, block };
        std::vector<float> left, right;
        int64_t allocations = 0;
    };

    // The phase runs on through the whole length, so blocks cut from it one after another join
    // without a click.
    std::vector<float> Tone (double hz, int samples)
    {
        std::vector<float> tone ((size_t) samples);
        AudioMeasurement::FillSine (tone.data(), samples, 0.3, hz, rate);
        return tone;
    }

    // A parsed state block of the given lines.
    struct ParsedState
    {
        explicit ParsedState (const std::string& lines) : text ("host 5 : Halvek Expressor\n{\n" + lines + "}")
        {
            // The parser reads from the text member and takes its nodes from the pool, so this
            // object has to stay alive while its data is being loaded.
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            data.state = parser.ParseNode (nullptr);
        }
        std::string text;
        TextTreePool pool;
        LoadData data;
    };
}

TEST (ExpressorProgram, FastPowAndFastExpGiveTheExactUpperWords)
{
    struct Case
    {
        double result;
        uint64_t bits;
    };
    // The lower 32 bits are zero in each result, because these approximations fill only the upper
    // word of the double. They are coarse: FastPow (2, 0.5) gives about 1.471 where the root is
    // 1.414. FastExp falls as its argument rises: 1 gives about 0.4, near e^-1, and -1 gives about
    // 2.57, near e.
    const Case cases[] = {
        { FastPow (2.0, 0.5), 0x3ff7893f00000000 },   { FastPow (0.25, -1.0), 0x400e24fe00000000 },
        { FastPow (10.0, 1.0), 0x4024000000000000 },  { FastPow (0.001, -0.6), 0x404e490300000000 },
        { FastPow (3.0, 0.0), 0x3fef127f00000000 },   { FastExp (0.0), 0x3fef127f00000000 },
        { FastExp (1.0), 0x3fd9999900000000 },        { FastExp (-1.0), 0x40048b6500000000 },
        { FastExp (0.4), 0x3fe67bbc00000000 },
    };
    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (std::bit_cast<uint64_t> (cases[i].result), cases[i].bits) << i;
    EXPECT_EQ (FastPow (std::numeric_limits<double>::infinity(), 0.0), neutralCurve);
    // std::pow would hand the NaN on, whereas FastPow still gives a finite number.
    EXPECT_TRUE (std::isfinite (FastPow (std::nan (""), -1.0)));
}

TEST (ExpressorProgram, NeutralCurvesLeaveANoteAtTheFastPowOfExponentZero)
{
    PreparedProgram program;
    // Only the first band carries a signal. ProcessVoice changes the bands in place, and the seven
    // silent ones have to stay exactly 0.
    double bands[8] = { 1.0 };
    double envelopes[8] = { 0.5 };
    program.ProcessVoice (40, 1, bands, envelopes);
    // a × level × b × band × Attack × level × make-up, with a = b = the neutral curve and make-up its inverse.
    EXPECT_DOUBLE_EQ (bands[0], neutralCurve * neutralCurve * 0.5 / neutralCurve);
    for (int h = 1; h < 8; ++h)
        EXPECT_EQ (bands[h], 0.0);
}

TEST (ExpressorProgram, DerivedLevelsFollowSubsAndNoisegate)
{
    PreparedProgram program;
    struct Case
    {
        int32_t index;
        double value;
        double subGain, gate;
    };
    // The cases run in order on one program, so each keeps what the earlier ones set: the last
    // still has the gate at 1e-5 from the case before. Both parameters cover 100 dB over their
    // range. Subs starts at -90 dB and so reaches 0 dB at 0.9, and the gate starts at -100 dB,
    // which gives -50 dB at its default of 0.5.
    for (const auto& c : { Case { ExpressorProgram::subs, 0.0, std::pow (10.0, -90.0 / 20.0), std::pow (10.0, -50.0 / 20.0) },
                           Case { ExpressorProgram::noisegate, 1.0, std::pow (10.0, -90.0 / 20.0), 1.0 },
                           Case { ExpressorProgram::noisegate, 0.0, std::pow (10.0, -90.0 / 20.0), 1e-5 },
                           Case { ExpressorProgram::subs, 0.9, 1.0, 1e-5 } })
    {
        program.SetParameter (c.index, c.value);
        // The levels are read after a sample has gone through, with the new parameter already in
        // place.
        program.ProcessSample (0.0);
        // Dividing by the expected value makes the tolerance relative, so it is as strict at 1e-5
        // as at 1.
        EXPECT_NEAR (program.SubGain() / c.subGain, 1.0, 1e-12) << c.index << " " << c.value;
        EXPECT_NEAR (program.GateThreshold() / c.gate, 1.0, 1e-12) << c.index << " " << c.value;
    }
}

TEST (ExpressorProgram, ParametersAreClampedAndUnknownIndicesStoreNothing)
{
    PreparedProgram program;
    program.SetParameter (0, 1.7);
    EXPECT_EQ (program.GetParameter (0), 1.0);
    program.SetParameter (3, -0.3);
    EXPECT_EQ (program.GetParameter (3), 0.0);
    // 15 is the first index past the end. It reads back as 0, and its neighbour 14 keeps its
    // default.
    program.SetParameter (15, 0.7);
    EXPECT_EQ (program.GetParameter (15), 0.0);
    EXPECT_EQ (program.GetParameter (14), 0.5);
    EXPECT_STREQ (ExpressorProgram::GetParameterName (14), "Noisegate");
    EXPECT_EQ (ExpressorProgram::GetParameterName (15), nullptr);
}

TEST (ExpressorProgram, ParameterTexts)
{
    struct Case
    {
        int32_t index;
        double value;
        int32_t number;
        const char* unit;
    };
    // Sustain counts twice the distance from the middle, so 0.8 and 0.2 both give 60 and differ in
    // the word. Index 1 counts from the nearer end's opposite: 0.75 is 75% sustain and 0.3 is 70%
    // pluck. The exact middle of index 2 takes the upper word, and 25.5 rounds up to 26.
    const Case cases[] = {
        { 0, 0.8, 60, "% longer" },  { 0, 0.2, 60, "% shorter" }, { 1, 0.75, 75, "% sustain" },
        { 1, 0.3, 70, "% pluck" },   { 2, 0.1, 80, "% expand" },  { 2, 0.5, 0, "% compress" },
        { 3, 0.255, 26, "%" },       { 9, 1.0, 100, "%" },        { 4, 0.5, 800, "Hz" },
        { 13, 0.0, -90, " dB" },     { 14, 0.5, -50, "dB" },
    };
    PreparedProgram program;
    for (const auto& c : cases)
    {
        program.SetParameter (c.index, c.value);
        char prefix[32] {}, unit[32] {};
        // A number that no case expects, so a call that fails to write its result is noticed.
        int32_t number = 12345;
        program.GetParameterText (c.index, prefix, number, unit);
        EXPECT_EQ (number, c.number) << c.index << " " << c.value;
        EXPECT_STREQ (unit, c.unit) << c.index << " " << c.value;
        EXPECT_STREQ (prefix, "");
    }

    // Before the program is prepared the decibels do not exist yet.
    ExpressorProgram fresh;
    fresh.Initialise();
    for (int32_t index : { 13, 14 })
    {
        char prefix[32] {}, unit[32] {};
        int32_t number = 12345;
        fresh.GetParameterText (index, prefix, number, unit);
        EXPECT_EQ (number, 0) << index;
    }
    char prefix[32] {}, unit[32] {};
    int32_t number = 12345;
    // For an unknown index both the number and the unit are left as they were.
    fresh.GetParameterText (15, prefix, number, unit);
    EXPECT_EQ (number, 12345);
    EXPECT_STREQ (unit, "");
}

TEST (ExpressorProgram, AZeroEnvelopeAtANotesFirstSampleStillGivesFiniteOutput)
{
    for (double edge : { 0.0, 0.5 })
        for (double sustain : { 0.5, 0.1, 0.9 })
        {
            // A new program for each of the six settings, so no voice state carries over from one
            // to the next.
            PreparedProgram program;
            program.SetParameter (ExpressorProgram::edge, edge);
            program.SetParameter (ExpressorProgram::sustain, sustain);
            for (int32_t i = 0; i < 64; ++i)
            {
                double bands[8] = { 0.3, 0.1, 0.0, 0.2 };
                // A zero envelope is the hard case for the curves, as std::pow of 0 at a negative
                // exponent is infinite.
                double envelopes[8] {};
                // The second argument is 1 on the note's first sample, 2 up to sample 39 and 3
                // from there on, so each stage meets the zero envelope.
                program.ProcessVoice (52, i == 0 ? 1 : (i < 40 ? 2 : 3), bands, envelopes);
                ASSERT_TRUE (std::isfinite (bands[0])) << edge << " " << sustain << " at " << i;
            }
        }
}

TEST (ScriptedVoiceRenderer, EachBandHasUnityGainAtItsHarmonicAndHighNotesStayFinite)
{
    ExpressorRig rig;
    const auto& effect = rig.Expressor();
    for (float pitch : { 40.0f, 69.0f, 100.0f, 118.0f })
    {
        // The renderer is built straight on the rig's prepared effect. No block is run, so its
        // bands hold just what Tune gave them.
        ScriptedVoiceRenderer renderer (&effect);
        auto voice = KeyVoice (1, 1, (int32_t) pitch);
        renderer.Tune (voice, nullptr);
        // Pitch 69 gives 6.875 × 2^6 = 440 Hz.
        const double f0 = 6.875 * std::pow (2.0, (pitch + 3.0) / 12.0);
        for (int32_t h = 1; h <= 8; ++h)
        {
            const auto& band = renderer.bands[h - 1];
            // Band centres stop at 0.49 of the rate, 23520 Hz. At pitch 118 the fundamental is
            // about 7459 Hz, so the third harmonic still fits, and from the fourth on the bands
            // sit at the limit.
            const double hz = std::min (h * f0, 0.49 * rate);
            const auto z = std::polar (1.0, -2.0 * std::numbers::pi * hz / rate);
            const double g = band.g, k = band.k;
            // The trapezoidal state-variable band-pass: kg(1 - z^-2) / ((1 - z^-1)^2 + kg(1 - z^-2) + g^2(1 + z^-1)^2).
            const auto response = k * g * (1.0 - z * z) / ((1.0 - z) * (1.0 - z) + k * g * (1.0 - z * z) + g * g * (1.0 + z) * (1.0 + z));
            // Subtracting 1 from the complex response tests the phase along with the gain: the
            // band must pass its harmonic unshifted.
            EXPECT_NEAR (std::abs (response - 1.0), 0.0, 1e-9) << pitch << " harmonic " << h;
        }
        double out[2];
        // 1920 samples, or 40 ms.
        for (int32_t i = 0; i < 4 * rate / 100; ++i)
        {
            renderer.ProcessStep (voice, i == 0 ? 1 : 2, 0.0, 0.3 * std::sin (0.05 * i), out, nullptr);
            ASSERT_TRUE (std::isfinite (out[0]) && std::isfinite (out[1])) << pitch << " at " << i;
        }
    }
}

TEST (ScriptedNHXEffect, NotesFadeInOverTenAndOutOverFiftyMilliseconds)
{
    ExpressorRig rig;
    const auto& effect = rig.Expressor();
    ASSERT_EQ (effect.attackTime, 10);
    ASSERT_EQ (effect.releaseTime, 50);
    const auto tone = Tone (110.0, 60 * block);
    // The age goes up by one per block, so the blocks read as one held note and keep one renderer.
    int32_t age = 1;
    for (int32_t b = 0; b < 3; ++b)
        rig.Run (tone.data() + b * block, FrameOf ({ KeyVoice (7, age++, 45) }));
    ASSERT_EQ (effect.Renderers().size(), 1u);
    // 384 of the 480 samples of the rise.
    EXPECT_NEAR (effect.Renderers()[0]->gain, 384.0 / 480.0, 1e-9);
    // The fourth block brings the count to 512 samples, past the 480 of the rise.
    rig.Run (tone.data() + 3 * block, FrameOf ({ KeyVoice (7, age++, 45) }));
    EXPECT_GE (effect.Renderers()[0]->gain, 1.0);

    // A frame without the note releases it.
    rig.Run (tone.data() + 4 * block, SkelmorFrame {});
    // Taken one block into the release, so the ratio below covers a block of pure decay and does
    // not depend on the gain at which the release began. The constant is the natural logarithm of
    // 10000, which makes the factor per block exp (-0.491), about 0.61.
    const double released = effect.Renderers()[0]->gain;
    rig.Run (tone.data() + 5 * block, SkelmorFrame {});
    // About -80 dB in 50 ms.
    EXPECT_NEAR (effect.Renderers()[0]->gain / released, std::exp (-9.210440366976517 * block / (0.05 * rate)), 1e-12);
    // The tone has 60 blocks, which bounds the wait for the faded renderer to be removed.
    for (int32_t b = 6; b < 60 && ! effect.Renderers().empty(); ++b)
        rig.Run (tone.data() + b * block, SkelmorFrame {});
    EXPECT_TRUE (effect.Renderers().empty());
}

TEST (ScriptedNHXEffect, ANewRenderersFirstSampleAddsAndRemovesNothing)
{
    ExpressorRig rig;
    ScriptedVoiceRenderer renderer (&rig.Expressor());
    const auto voice = KeyVoice (1, 1, 57);
    renderer.Tune (voice, nullptr);
    double out[2];
    // The gain is still 0 on the first sample, so the first output is exactly 0 and the second is
    // the input after a trip through float. That is why it is compared with 0.4f, which differs
    // from the double 0.4.
    renderer.ProcessStep (voice, 1, 0.4, 0.4, out, nullptr);
    EXPECT_EQ (out[0], 0.0);
    EXPECT_EQ (out[1], (double) 0.4f);
    renderer.ProcessStep (voice, 2, 0.4, 0.4, out, nullptr);
    EXPECT_NE (out[0], 0.0);
}

TEST (ScriptedNHXEffect, WithoutNotesTheOutputIsTheProgramsSampleStepOnBothChannels)
{
    ExpressorRig rig;
    // A program with the same defaults as the rig's. It keeps state between samples, so it has to
    // see the same tone from the first sample on for the outputs to match exactly.
    PreparedProgram reference;
    const auto tone = Tone (60.0, 10 * block);
    for (int32_t b = 0; b < 10; ++b)
        rig.Run (tone.data() + b * block, SkelmorFrame {});
    for (size_t i = 0; i < tone.size(); ++i)
    {
        const auto expected = (float) reference.ProcessSample (tone[i]);
        ASSERT_EQ (rig.left[i], expected) << i;
        ASSERT_EQ (rig.right[i], expected) << i;
    }
    // Two silent outputs would also match, so the tone has to have come through.
    EXPECT_GT (AudioMeasurement::Rms (rig.left.data(), (int) rig.left.size()), 0.0);
}

TEST (ScriptedNHXEffect, TwoVoicesOnOneKeyShareARendererAndTheLaterOneIsKept)
{
    ExpressorRig rig;
    const auto tone = Tone (110.0, block);
    auto later = KeyVoice (9, 1, 45);
    // Same key but another string and note id, so nothing except the key can make the two voices
    // share.
    later.string = 4;
    rig.Run (tone.data(), FrameOf ({ KeyVoice (8, 1, 45), later, KeyVoice (10, 1, 52) }));
    const auto& renderers = rig.Expressor().Renderers();
    // Three voices give two renderers, in the order in which their keys first appear in the frame.
    ASSERT_EQ (renderers.size(), 2u);
    EXPECT_EQ (renderers[0]->voice.nid, 9);
    EXPECT_EQ (renderers[1]->voice.key, 52);
}

TEST (HalvekExpressor, TwoExpressorsKeepTheirOwnProgram)
{
    const auto tone = Tone (110.0, 30 * block);
    ExpressorRig alone, first, second;
    first.Expressor().Program().SetParameter (ExpressorProgram::sustain, 0.9);
    first.Expressor().Program().SetParameter (ExpressorProgram::subs, 1.0);
    EXPECT_EQ (second.Expressor().Program().GetParameter (ExpressorProgram::sustain), 0.5);
    for (int32_t b = 0; b < 30; ++b)
    {
        const auto frame = FrameOf ({ KeyVoice (3, b + 1, 45) });
        alone.Run (tone.data() + b * block, frame);
        // The first rig gets the blocks seven places ahead, with other settings, between the runs
        // of the other two. Any state shared between expressors would then make the second differ
        // from the one that is alone.
        first.Run (tone.data() + ((b + 7) % 30) * block, frame);
        second.Run (tone.data() + b * block, frame);
    }
    EXPECT_EQ (second.left, alone.left);
}

TEST (HalvekExpressor, HighNotesAndAFrameChurnNeitherAllocateNorGiveNaN)
{
    ExpressorRig rig;
    rig.Expressor().Program().SetParameter (ExpressorProgram::edge, 0.6);
    // One block holds exactly 8 cycles of 3000 Hz, so it can be played again and again without a
    // break.
    const auto tone = Tone (3000.0, block);
    int32_t nid = 100;
    for (int32_t b = 0; b < 40; ++b)
    {
        SkelmorFrame frame;
        // Fills the frame to its capacity with keys from 60 to 127. As 7 and 68 share no factor,
        // the first 68 voices of a frame all have different keys, and b moves every key up by one
        // per block, wrapping at the top.
        for (int32_t v = 0; v < SkelmorFrame::voiceCapacity; ++v)
            frame.voices[frame.count++] = KeyVoice (nid + v, 1 + b % 3, 60 + ((v * 7 + b) % 68));
        // After three blocks the ids move on by a whole frame, so every note ends and a new one
        // starts at once.
        if (b % 3 == 2)
            nid += SkelmorFrame::voiceCapacity;
        rig.Run (tone.data(), frame);
    }
    // The sum over all 40 blocks, the first one included, so starting a renderer may not allocate
    // either.
    EXPECT_EQ (rig.allocations, 0);
    for (float x : rig.left)
        ASSERT_TRUE (std::isfinite (x));
}

TEST (HalvekExpressor, TheStateKeepsTheFifteenProgramNames)
{
    ExpressorRig rig;
    rig.Expressor().Program().SetParameter (0, 0.8);
    // The knobs take the program's values once the face is drawn.
    for (int32_t i = 0; i < ExpressorProgram::parameterCount; ++i)
        rig.api.SetParameterValue (host, i, (float) rig.Expressor().Program().GetParameter (i));
    ByteBuffer writer;
    ASSERT_TRUE (rig.Expressor().SaveSettings (writer));
    const std::string text (writer.View());
    // Each search starts behind the previous match, so the names have to appear in the order of
    // the parameters.
    size_t at = 0;
    for (int32_t i = 0; i < ExpressorProgram::parameterCount; ++i)
    {
        const auto key = std::string (ExpressorProgram::GetParameterName (i)) + " : ";
        const auto found = text.find (key, at);
        ASSERT_NE (found, std::string::npos) << key;
        at = found + key.size();
    }
    EXPECT_NE (text.find ("Sustain : 0.80"), std::string::npos);

    // The line named 3 is the level of the third harmonic. Dynamics has no line here and has to
    // keep its default.
    const ParsedState saved ("Sustain : 0.80\nSubs : 0.25\n3 : 0.30\n");
    ExpressorRig loaded (saved.data);
    auto& expressor = loaded.Expressor();
    EXPECT_FLOAT_EQ ((float) expressor.Program().GetParameter (0), 0.8f);
    EXPECT_FLOAT_EQ ((float) expressor.Program().GetParameter (ExpressorProgram::subs), 0.25f);
    EXPECT_FLOAT_EQ ((float) expressor.Program().GetParameter (ExpressorProgram::firstLevel + 2), 0.3f);
    EXPECT_EQ (expressor.Program().GetParameter (ExpressorProgram::dynamics), 0.5);
    EXPECT_EQ (expressor.ParameterText (0), "60% LONGER");
    // -90 + 100 × 0.25 = -65.
    EXPECT_EQ (expressor.ParameterText (ExpressorProgram::subs), "-65 DB");
}

TEST (HalvekExpressor, TheBinaryStateBlockLoads)
{
    std::vector<uint8_t> bytes (15 * 4);
    for (int32_t i = 0; i < 15; ++i)
    {
        // Values from 0 to 0.7, different for each index, so two parameters loaded in each other's
        // place would show.
        const float value = 0.05f * (float) i;
        std::memcpy (bytes.data() + 4 * i, &value, 4);
    }
    const char name[] = "Long Sustain";
    // sizeof counts the closing zero, so the name is stored with its terminator.
    bytes.insert (bytes.end(), name, name + sizeof name);
    LoadData state;
    // The pointers are taken after the last insert, which may move the bytes. The vector has to
    // stay alive while the rig loads from them.
    state.binaryBegin = bytes.data();
    state.binaryEnd = bytes.data() + bytes.size();
    ExpressorRig rig (state);
    for (int32_t i = 0; i < 15; ++i)
        EXPECT_FLOAT_EQ ((float) rig.Expressor().Program().GetParameter (i), 0.05f * (float) i) << i;
    EXPECT_EQ (rig.Expressor().programName, "Long Sustain");

    // Fewer values than parameters: the rest keep their values and there is no name.
    ExpressorRig shortRig;
    // Nine bytes hold two whole floats and one byte over, so parameters 0 and 1 are loaded and
    // parameter 2 keeps 0.5 instead of the 0.1 that the full block has for it.
    shortRig.Expressor().LoadBinaryState (bytes.data(), 9);
    EXPECT_FLOAT_EQ ((float) shortRig.Expressor().Program().GetParameter (1), 0.05f);
    EXPECT_EQ (shortRig.Expressor().Program().GetParameter (2), 0.5);
    EXPECT_EQ (shortRig.Expressor().programName, "");
}

TEST (HalvekHarmonics, TheLeadVoiceIsTheNewestPressureAboveOneAndTiesKeepTheEarlier)
{
    struct Case
    {
        std::vector<float> pressures;
        int32_t lead;
    };
    // With no pressure above 1 the first voice leads, even where a later one presses harder, as
    // 0.9 does against 0.5. Otherwise the highest pressure leads. An empty frame has no lead,
    // written here as -1.
    const Case cases[] = { { { 0.5f, 0.9f }, 0 }, { { 0.5f, 3.0f, 3.0f }, 1 }, { { 2.0f, 5.0f, 4.0f }, 1 },
                           { { 7.0f, 1.0f, 6.9f }, 0 }, { {}, -1 } };
    for (const auto& c : cases)
    {
        CabledModuleAPI api (host);
        HalvekHarmonicsProcessor processor (api, host, LoadData {});
        processor.PrepareModule (rate, block);
        SkelmorFrame frame;
        // Ids start at 20, so the lead's id gives its place in the frame.
        for (size_t v = 0; v < c.pressures.size(); ++v)
            frame.voices[frame.count++] = ScriptedVoice ({ 0, 20 + (int32_t) v, 3, (int32_t) v, 50, 50.0f, c.pressures[v], 0.5f });
        AudioBlock audio (AudioBlock::mono, block);
        // A single marked sample shows that the audio passes through unchanged and stays mono.
        audio.GetMono()->samples[9] = 0.25f;
        bool extra = false;
        SkelmorFrame* out = processor.ProcessNotes (&frame);
        ASSERT_NE (out, nullptr);
        EXPECT_EQ (NoteIds (*out), NoteIds (frame));
        EXPECT_EQ (processor.ProcessBlock (audio, out, &extra), out);
        EXPECT_EQ (audio.layout, AudioBlock::mono);
        EXPECT_EQ (audio.monoPlane->samples[9], 0.25f);
        const auto& lead = processor.GetHarmonics().LeadVoice();
        if (c.lead < 0)
        {
            // Without a lead the voice is reset to age 0 and string -1.
            EXPECT_EQ (lead.age, 0);
            EXPECT_EQ (lead.string, -1);
        }
        else
            EXPECT_EQ (lead.nid, 20 + c.lead);
    }
}

TEST (HalvekHarmonics, SlidersAreEvaluatedForTheLeadVoiceAtItsBlockOffset)
{
    CabledModuleAPI api (host);
    HalvekHarmonicsProcessor processor (api, host, LoadData {});
    processor.PrepareModule (rate, block);
    auto& harmonics = processor.GetHarmonics();
    for (int32_t p = 1; p <= 11; ++p)
        EXPECT_FLOAT_EQ (StoredModulationValue (api.own[(size_t) p]), 0.5f) << p;
    EXPECT_FLOAT_EQ (harmonics.SliderValue (0), 0.5f);

    // An envelope that rises from the note's start: the face shows it where the note is now.
    api.own[3] = NoteDrivenSource (ModulationSource::AttackEnvelope);
    // The pressure of 3 makes this the lead. Age 12 means that eleven blocks lie behind the note,
    // 11 × 128 = 1408 samples.
    SkelmorFrame frame = FrameOf ({ KeyVoice (4, 12, 50, 3.0f) });
    AudioBlock audio (AudioBlock::mono, block);
    bool extra = false;
    processor.ProcessBlock (audio, processor.ProcessNotes (&frame), &extra);
    const auto& lead = harmonics.LeadVoice();
    float expected = 0.0f, doubled = 0.0f;
    ASSERT_TRUE (EvaluateModulationSourceForNote (&api.own[3], &lead, &expected, 1, 11 * block, rate, 0.0f));
    ASSERT_TRUE (EvaluateModulationSourceForNote (&api.own[3], &lead, &doubled, 1, 22 * block, rate, 0.0f));
    // The envelope must still be moving between the two offsets, otherwise a slider read at the
    // wrong one would go unnoticed.
    ASSERT_NE (expected, doubled);
    // Slider 2 shows parameter 3, as the sliders count from 0 and their parameters from 1.
    EXPECT_EQ (harmonics.SliderValue (2), expected);
}

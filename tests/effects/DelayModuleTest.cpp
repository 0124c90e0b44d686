/*
 * Tests the delay from the bare comb line up to the whole processor: echo levels, knob limits,
 * channel layouts, both saved forms and allocations while processing. DelayRig joins a processor
 * to a fake API that holds the knob values and can drive them by cable; the tests set knobs, run
 * blocks through it and compare samples with closed formulas. SavedState feeds saved text back
 * into a new rig. Knob values pass through the API's own array, so a test can look at the stored
 * value and at the line's delay separately.
 */
#include "modules/effects/delay/ATKDelayModule.h"

#include "dsp/effects/UniversalDelayLine.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
    constexpr int delayHost = 6;
    constexpr int delayBlockSize = 128;

    struct DelayRig
    {
        // The processor is built from the state first and prepared afterwards, so a loaded delay
        // time has reached the line once the constructor returns.
        explicit DelayRig (int rate = 44100, const LoadData& state = LoadData {}) : processor (api, delayHost, state)
        {
            processor.PrepareModule (rate, delayBlockSize);
        }

        // Mono in, mono out, block by block.
        std::vector<float> Run (const std::vector<float>& input)
        {
            // Each pass copies a full block, so the input's size must be a multiple of
            // delayBlockSize; Impulse rounds up for this reason.
            std::vector<float> out (input.size());
            AudioBlock block (AudioBlock::mono, delayBlockSize);
            for (size_t start = 0; start < input.size(); start += delayBlockSize)
            {
                block.GetMono();
                std::memcpy (block.GetMono()->samples, input.data() + start, sizeof (float) * delayBlockSize);
                processor.ProcessBlock (block, &frame, &extra);
                // A mono block must still be mono afterwards, or the copy below would read another
                // layout's samples.
                EXPECT_EQ (block.layout, AudioBlock::mono);
                std::memcpy (out.data() + start, block.GetMono()->samples, sizeof (float) * delayBlockSize);
            }
            return out;
        }

        // Knobs set as the face sets them.
        void Set (int32_t index, float value) { module.SetParameterValue (index, value); }

        // Returns the saved state as indented text, so that tests can compare it as a plain string
        // or feed it to SavedState.
        std::string Saved()
        {
            ByteBuffer writer;
            EXPECT_TRUE (processor.SaveState (writer, nullptr, false));
            int32_t depth = 0;
            return FormatIndentedText (writer, depth);
        }

        // The order of these members matters: they are initialised from top to bottom, processor's
        // constructor takes api, and module is a reference obtained from processor.
        CabledModuleAPI api { delayHost };
        DelayProcessor processor;
        ATKDelayModule& module = processor.GetDelay();
        SkelmorFrame frame;
        bool extra = false;
    };

    // At least length samples, whole blocks.
    std::vector<float> Impulse (size_t length)
    {
        // Rounds up to whole blocks: 6 * 2205 = 13230 samples become 104 blocks, or 13312. The
        // length must be at least 1, because the first sample is written.
        std::vector<float> x ((length + delayBlockSize - 1) / delayBlockSize * delayBlockSize);
        x[0] = 1.0f;
        return x;
    }

    // Parses "module : M { lines }" into a node that lives as long as the holder.
    struct SavedState
    {
        // The lines are wrapped in a host header and braces to form one node. The parser is a
        // local, but the text and the pool it works on are members, so they outlast it together
        // with the node.
        explicit SavedState (const std::string& lines) : text ("host 6 : Delay\n{\n" + lines + "}")
        {
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            data.state = parser.ParseNode (nullptr);
        }
        std::string text;
        TextTreePool pool;
        LoadData data;
    };
}

// With a delay of 3, the impulse at 0 gives v[0] = 1 and v[3] = 0.5, so the output is 0.5 at 0,
// then 0.5 * 0.5 + 0.25 * 1 = 0.5 at 3, and 0.25 at 6. The factors are powers of two, which keeps
// the float arithmetic exact and lets the vectors be compared for equality.
TEST (UniversalDelayLine, FollowsTheCombEquationsAndClampsTheDelayToTheLine)
{
    UniversalDelayLine line (10);
    line.SetDelay (3);
    line.SetFeedback (0.5f);
    line.SetFeedforward (0.25f);
    line.SetBlend (0.5f);
    std::vector<float> x { 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0 }, y (x.size());
    // Two calls: the memory carries over.
    line.Process (x.data(), y.data(), 5);
    // The split at 5 puts the echo at 6 in the second call, while the v[3] it needs was written in
    // the first.
    line.Process (x.data() + 5, y.data() + 5, (int32_t) x.size() - 5);
    std::vector<float> v (x.size()), expected (x.size());
    for (size_t n = 0; n < x.size(); ++n)
    {
        const float delayed = n >= 3 ? v[n - 3] : 0.0f;
        v[n] = x[n] + 0.5f * delayed;
        expected[n] = 0.5f * v[n] + 0.25f * delayed;
    }
    EXPECT_EQ (y, expected);

    // A delay the line cannot hold reads the oldest sample it has, never outside it.
    UniversalDelayLine small (4);
    // With blend 0 and feedforward 1 the output is the delayed sample alone. A line of 4 brings
    // the impulse out at index 3, so the longest delay is one less than the length.
    small.SetDelay (1000);
    small.SetFeedforward (1.0f);
    small.SetBlend (0.0f);
    std::vector<float> in { 1, 0, 0, 0, 0, 0 }, out (in.size());
    small.Process (in.data(), out.data(), (int32_t) in.size());
    EXPECT_EQ (out, (std::vector<float> { 0, 0, 0, 1, 0, 0 }));
}

TEST (DelayModule, AnImpulseGivesTheClosedFormEchoTrain)
{
    // out = x + mix * (g + slapback) * v[n - D] with v[n] = x[n] + g * v[n - D]: echo k of an impulse is
    // mix * (g + slapback) * g^(k - 1), where g is the line's feedback.
    struct Case
    {
        const char* name;
        int rate;
        // feedbackKnob is what the test sets and lineFeedback is the g of the formula; they differ
        // where the knob passes the line's limit of 0.9.
        float feedbackKnob, lineFeedback, slapback, mix;
    };
    const Case cases[] = {
        { "feedback", 44100, 0.25f, 0.25f, 0.0f, 1.0f },
        { "feedback at 48 kHz", 48000, 0.25f, 0.25f, 0.0f, 1.0f },
        { "slapback alone: one echo", 44100, 0.0f, 0.0f, 0.5f, 1.0f },
        { "both, half wet", 44100, 0.5f, 0.5f, 0.5f, 0.5f },
        { "feedback knob at 1 feeds back 0.9", 44100, 1.0f, 0.9f, 0.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DelayRig rig (c.rate);
        rig.Set (ATKDelayModule::delayTimeParameter, 0.05f);
        rig.Set (ATKDelayModule::feedbackParameter, c.feedbackKnob);
        rig.Set (ATKDelayModule::slapbackParameter, c.slapback);
        rig.api.SetParameterValue (delayHost, ATKEffect::dryWetParameter, c.mix);
        // A twentieth of a second is the 50 ms set above: 2205 samples at 44.1 kHz, 2400 at 48
        // kHz.
        const auto d = (size_t) (c.rate / 20);
        ASSERT_EQ (rig.module.DelaySamples(), (int32_t) d);
        const auto out = rig.Run (Impulse (6 * d));
        for (size_t i = 0; i < out.size(); ++i)
        {
            // The dry sample keeps its full level at any mix, as x has no factor in the formula;
            // half wet still starts with 1.
            double expected = i == 0 ? 1.0 : 0.0;
            // Half wet with both at 0.5 gives 0.5 * (0.5 + 0.5) = 0.5, then 0.25, then 0.125. With
            // no feedback, pow (0, 0) is 1 for the first echo and 0 for later ones, which leaves
            // the single slapback.
            if (i > 0 && i % d == 0)
                expected = c.mix * (c.lineFeedback + c.slapback) * std::pow (c.lineFeedback, (double) (i / d) - 1.0);
            // Nothing else above -120 dB.
            ASSERT_NEAR (out[i], expected, 1e-6) << i;
        }
    }
}

TEST (DelayModule, DryWetAtZeroReturnsTheInputBitForBit)
{
    DelayRig rig;
    rig.api.SetParameterValue (delayHost, ATKEffect::dryWetParameter, 0.0f);
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> input (40 * delayBlockSize);
    for (auto& x : input)
        x = noise (random);
    // At mix 0 the echo term is zero and adds nothing to x, so exact equality is asked for, not a
    // tolerance.
    EXPECT_EQ (rig.Run (input), input);
}

TEST (DelayModule, KnobLawsLimitsAndTexts)
{
    DelayRig at44 (44100);
    // A knob at 0 is lifted to the shortest delay, 50 ms. The stored value is lifted as well, so
    // the knob and the line agree.
    at44.Set (ATKDelayModule::delayTimeParameter, 0.0f);
    EXPECT_EQ (at44.module.DelaySamples(), 2205);
    EXPECT_FLOAT_EQ (at44.api.own[ATKDelayModule::delayTimeParameter].value, 0.05f);
    // The stored knob stops at 0.999. This limit is separate from the 0.9 the line applies to its
    // own feedback.
    at44.Set (ATKDelayModule::feedbackParameter, 1.0f);
    EXPECT_FLOAT_EQ (at44.api.own[ATKDelayModule::feedbackParameter].value, 0.999f);

    DelayRig at48 (48000);
    at48.Set (ATKDelayModule::delayTimeParameter, 1.0f);
    EXPECT_EQ (at48.module.DelaySamples(), 48000);

    // The text counts whole milliseconds below one second: 0.9994 is 999.4 ms and must read 999,
    // not roll over to 1000.
    const std::pair<float, const char*> texts[] = { { 0.05f, "50MS" }, { 0.5f, "500MS" }, { 0.9994f, "999MS" },
                                                    { 1.0f, "1.0SEC" } };
    for (const auto& [value, text] : texts)
        EXPECT_EQ (ATKDelayModule::DelayTimeText (value), text);

    // The defaults, and the first set-up takes the knobs as they stand.
    CabledModuleAPI api { delayHost };
    // Not prepared yet: the values checked next come from the constructor alone.
    DelayProcessor fresh (api, delayHost, LoadData {});
    EXPECT_EQ (fresh.GetDisplayName(), "Delay");
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (api.own[(size_t) i].value, ATKDelayModule::defaults[i]) << i;
    EXPECT_EQ (api.states[ATKEffect::dryWetParameter], 4);
    // Set before the first preparation, so the line has to pick it up there: 0.2 * 44100 = 8820.
    api.SetParameterValue (delayHost, ATKDelayModule::delayTimeParameter, 0.2f);
    fresh.PrepareModule (44100, delayBlockSize);
    EXPECT_EQ (fresh.GetDelay().DelaySamples(), 8820);
}

TEST (DelayModule, LayoutsStereoKeepsItsSidesOthersBecomeAProcessedMonoMix)
{
    DelayRig rig;
    // Without feedback, slapback 0.5 leaves one echo of half height at sample 2205, within the 20
    // blocks (2560 samples) run below.
    rig.Set (ATKDelayModule::delayTimeParameter, 0.05f);
    rig.Set (ATKDelayModule::feedbackParameter, 0.0f);
    rig.Set (ATKDelayModule::slapbackParameter, 0.5f);

    // An impulse on the left only echoes on the left.
    AudioBlock stereo (AudioBlock::stereo, delayBlockSize);
    stereo.GetStereo()->left[0] = 1.0f;
    std::vector<float> left, right;
    for (int b = 0; b < 20; ++b)
    {
        rig.processor.ProcessBlock (stereo, &rig.frame, &rig.extra);
        ASSERT_EQ (stereo.layout, AudioBlock::stereo);
        left.insert (left.end(), stereo.GetStereo()->left, stereo.GetStereo()->left + delayBlockSize);
        right.insert (right.end(), stereo.GetStereo()->right, stereo.GetStereo()->right + delayBlockSize);
        // Processing happens in place, so the block now holds output. Without clearing it, the
        // impulse and its echo would go in again as new input.
        std::memset (stereo.GetStereo()->left, 0, sizeof (float) * delayBlockSize);
    }
    EXPECT_FLOAT_EQ (left[2205], 0.5f);
    for (float r : right)
        ASSERT_EQ (r, 0.0f);

    // Eight channels: the mix of all of them, processed, in a mono block.
    DelayRig eight;
    eight.Set (ATKDelayModule::delayTimeParameter, 0.05f);
    eight.Set (ATKDelayModule::feedbackParameter, 0.0f);
    eight.Set (ATKDelayModule::slapbackParameter, 0.5f);
    std::vector<float> mono;
    for (int b = 0; b < 20; ++b)
    {
        // A new block on each pass, because processing turns it into a mono one.
        AudioBlock block (AudioBlock::eightChannels, delayBlockSize);
        auto* plane = block.EightChannelPlane();
        for (auto& pair : plane->pairs)
        {
            pair.count = delayBlockSize;
            // Eight channels of 0.125 add up to the 1.0 expected at mono[0]: the mix is a sum, not
            // an average.
            if (b == 0)
                pair.left[0] = pair.right[0] = 0.125f;
        }
        eight.processor.ProcessBlock (block, &eight.frame, &eight.extra);
        ASSERT_EQ (block.layout, AudioBlock::mono);
        mono.insert (mono.end(), block.GetMono()->samples, block.GetMono()->samples + delayBlockSize);
    }
    EXPECT_FLOAT_EQ (mono[0], 1.0f);
    EXPECT_FLOAT_EQ (mono[2205], 0.5f);
}

TEST (DelayModule, BinaryStateSetsEveryKnobOrNothing)
{
    struct Case
    {
        const char* name;
        std::vector<float> data;
        bool accepted;
    };
    // The layout is a version followed by the four knobs in index order, five floats in all. The
    // version is compared after rounding, so 1.4 passes, and NAN is refused.
    const Case cases[] = {
        { "version 1", { 1.0f, 0.2f, 0.3f, 0.4f, 0.6f }, true },
        { "1.4 counts as 1", { 1.4f, 0.2f, 0.3f, 0.4f, 0.6f }, true },
        { "version 2", { 2.0f, 0.2f, 0.3f, 0.4f, 0.6f }, false },
        { "a float short", { 1.0f, 0.2f, 0.3f, 0.4f }, false },
        { "not a number", { NAN, 0.2f, 0.3f, 0.4f, 0.6f }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DelayRig rig;
        EXPECT_EQ (rig.module.LoadBinaryState (c.data.data(), (int32_t) (c.data.size() * sizeof (float))), c.accepted);
        // A refused state must leave every knob at its default, not just the ones after the fault.
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ (rig.api.own[(size_t) i].value, c.accepted ? c.data[(size_t) i + 1] : ATKDelayModule::defaults[i]);
        if (c.accepted)
        {
            // The first value after the version is the delay time: 0.2 s at 44.1 kHz.
            EXPECT_EQ (rig.module.DelaySamples(), 8820);
        }
    }
    DelayRig rig;
    // Four bytes, counting the literal's terminator, are fewer than the five floats needed.
    EXPECT_FALSE (rig.module.LoadBinaryState ("\1\0\0", 4));

    // A node built from a binary state only starts with it.
    const std::vector<float> state { 1.0f, 0.1f, 0.5f, 0.5f, 0.0f };
    LoadData data;
    // data points into state, so the vector has to stay alive and unchanged until the processor is
    // built.
    data.binaryBegin = reinterpret_cast<const uint8_t*> (state.data());
    data.binaryEnd = data.binaryBegin + state.size() * sizeof (float);
    CabledModuleAPI api { delayHost };
    DelayProcessor loaded (api, delayHost, data);
    EXPECT_FLOAT_EQ (api.own[ATKDelayModule::delayTimeParameter].value, 0.1f);
}

TEST (DelayModule, SettingsTextRoundTripsWithTheDryWetCable)
{
    DelayRig first;
    first.api.SetParameterValue (delayHost, ATKDelayModule::delayTimeParameter, 0.3f);
    first.api.SetParameterValue (delayHost, ATKDelayModule::feedbackParameter, 0.6f);
    first.api.SetParameterValue (delayHost, ATKEffect::dryWetParameter, 0.7f);
    first.api.SetParameterValue (delayHost, ATKDelayModule::slapbackParameter, 0.2f);
    const auto saved = first.Saved();
    // Values are written with two decimals and in the text's own order, which is not that of the
    // knob indices. The inputs above have one decimal, so they survive the trip exactly.
    EXPECT_EQ (saved, "drywet : 0.70\ndelaytime : 0.30\nfeedback : 0.60\nslapback : 0.20\n");

    const SavedState state (saved);
    DelayRig second (44100, state.data);
    EXPECT_EQ (second.Saved(), saved);
    EXPECT_EQ (second.module.DelaySamples(), 13230);

    // A cable on DRY / WET comes back as a cable. One on DELAY TIME, which the rack keeps beside this text, is saved
    // at the knob's own number, not at what the cable brings, before or after a new set-up.
    DelayRig cabled;
    cabled.api.driver[0].value = 0.4f;
    cabled.api.driver[0].ceil = 0.4f;
    ASSERT_TRUE (cabled.api.ConnectCable (CabledModuleAPI::driverHost, 0, delayHost, ATKEffect::dryWetParameter));
    ASSERT_TRUE (cabled.api.ConnectCable (CabledModuleAPI::driverHost, 0, delayHost, ATKDelayModule::delayTimeParameter));
    // Read while the cable is connected: this is the knob's own number, which the saved text and
    // the reloaded rig are held to below.
    const float own = StoredModulationValue (cabled.api.own[ATKDelayModule::delayTimeParameter]);
    const auto withCable = cabled.Saved();
    EXPECT_NE (withCable.find ("drywet : Cable"), std::string::npos) << withCable;
    EXPECT_EQ (withCable.find ("delaytime : 0.40"), std::string::npos) << withCable;
    // Moving the driver and preparing again would expose a set-up that writes the cable's value
    // over the knob's number; the text would then change.
    cabled.api.driver[0].value = 0.7f;
    cabled.api.driver[0].ceil = 0.7f;
    cabled.processor.PrepareModule (48000, delayBlockSize);
    EXPECT_EQ (cabled.Saved(), withCable);
    EXPECT_EQ (cabled.api.own[ATKDelayModule::delayTimeParameter].kind, ModulationSource::Cable);
    // The line itself follows the cable: 0.7 s at 48 kHz is 33600 samples.
    EXPECT_EQ (cabled.module.DelaySamples(), (int32_t) (48000 * 0.7f));
    const SavedState cableState (withCable);
    DelayRig reloaded (44100, cableState.data);
    EXPECT_EQ (reloaded.api.own[ATKEffect::dryWetParameter].kind, ModulationSource::Cable);
    EXPECT_NE (reloaded.api.own[ATKDelayModule::delayTimeParameter].kind, ModulationSource::Cable);
    EXPECT_FLOAT_EQ (reloaded.api.own[ATKDelayModule::delayTimeParameter].value, own);

    // A value that is not a number reads as 0, which the next set-up lifts to 50 ms.
    const SavedState bad ("delaytime : x\n");
    DelayRig fromBad (44100, bad.data);
    EXPECT_EQ (fromBad.module.DelaySamples(), 2205);
}

TEST (DelayModule, ProcessingAllocatesNothing)
{
    DelayRig rig;
    AudioBlock stereo (AudioBlock::stereo, delayBlockSize);
    AudioBlock mono (AudioBlock::mono, delayBlockSize);
    // Both blocks are used once before the count is reset, so anything this allocates stays
    // outside the measurement.
    stereo.GetStereo();
    mono.GetMono();
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        // Alternating the two layouts covers the switch between them as well as steady running.
        for (int b = 0; b < 50; ++b)
        {
            rig.processor.ProcessBlock (stereo, &rig.frame, &rig.extra);
            rig.processor.ProcessBlock (mono, &rig.frame, &rig.extra);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

/*
 * Follows frames into and out of an AudioBlock: BuildVeskUnitFrame stores a frame,
 * FillVeskUnitFrame gives one that points at the block's own planes, and ValidateVeskUnitFrame
 * judges a string plane. Frames carry pointers and not samples, so the buffers behind them must
 * outlive their use. The drive unit is checked in parts first (filter taps, gain, diode solver)
 * and then as a whole, block by block with its state carried on. The allocation tests make a first
 * pass before they start counting, so one-time setup is left out.
 */
#include "modules/amps/VeskUnitFrames.h"
#include "modules/amps/halvek/DriveVeskUnit.h"

#include "modules/framework/AudioBlock.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/StringFrameGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace
{
    // No two channels share a value and none is 0, so a swapped, shifted or silenced channel
    // shows: index 7 is 0.008 in channel 0 and 1.008 in channel 1.
    float Ramp (int32_t channel, int32_t i) { return 0.001f * (float) (channel * 1000 + i + 1); }

    // The frame points into data of the same object, so it is valid only while that object lives,
    // and a copied object's frame would still point at the first one. A temporary lasts to the end
    // of the call it is written in.
    struct Channels
    {
        explicit Channels (int32_t count, int32_t samples = 128)
        {
            for (int32_t c = 0; c < 6; ++c)
                for (int32_t i = 0; i < 128; ++i)
                    data[c][i] = Ramp (c, i);
            // Both numbers go in unchecked, so a test can claim 64 or 129 samples although each
            // row holds 128. count must not pass 6, the number of rows.
            frame.channels = count;
            frame.samples = samples;
            for (int32_t c = 0; c < count; ++c)
                frame.channel[c] = data[c];
        }
        float data[6][128];
        VeskUnitFrame frame;
    };

    float* Channel (AudioBlock& block, int32_t c)
    {
        auto* plane = block.EightChannelPlane();
        return c % 2 == 0 ? plane->pairs[c / 2].left : plane->pairs[c / 2].right;
    }
}

TEST (BuildVeskUnitFrame, StoresOrRefusesAsTheFrameAllows)
{
    struct Case
    {
        const char* name;
        std::function<bool (AudioBlock&)> run;
        bool accepted;
        int32_t layout;
    };
    const Case cases[] = {
        { "no channels", [] (AudioBlock& b) { return BuildVeskUnitFrame (Channels (0).frame, b, nullptr); }, true,
          AudioBlock::none },
        { "a count mismatch", [] (AudioBlock& b) { return BuildVeskUnitFrame (Channels (2, 64).frame, b, nullptr); },
          false, AudioBlock::mono },
        { "three channels", [] (AudioBlock& b) { return BuildVeskUnitFrame (Channels (3).frame, b, nullptr); }, false,
          AudioBlock::mono },
        { "five channels", [] (AudioBlock& b) { return BuildVeskUnitFrame (Channels (5).frame, b, nullptr); }, false,
          AudioBlock::mono },
        { "a null channel", [] (AudioBlock& b) { Channels c (2); c.frame.channel[1] = nullptr;
                                                 return BuildVeskUnitFrame (c.frame, b, nullptr); }, false, AudioBlock::mono },
        { "a null plane", [] (AudioBlock& b) { VeskUnitFrame f; f.SetPlane (nullptr); return BuildVeskUnitFrame (f, b, nullptr); },
          false, AudioBlock::mono },
        { "a 129-sample plane", [] (AudioBlock& b) { StringBuffer s; s.count = 129; VeskUnitFrame f; f.SetPlane (&s);
                                                      return BuildVeskUnitFrame (f, b, nullptr); }, false, AudioBlock::mono },
        { "a plane", [] (AudioBlock& b) { StringFrameGenerator g (48000.0); g.Start ({});
                                          auto s = g.Next(); VeskUnitFrame f; f.SetPlane (&s);
                                          return BuildVeskUnitFrame (f, b, nullptr); }, true, AudioBlock::sixStrings },
        { "stereo", [] (AudioBlock& b) { return BuildVeskUnitFrame (Channels (2).frame, b, nullptr); }, true,
          AudioBlock::stereo },
        { "six channels", [] (AudioBlock& b) { return BuildVeskUnitFrame (Channels (6).frame, b, nullptr); }, true,
          AudioBlock::eightChannels },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AudioBlock block (AudioBlock::mono, 128);
        // A marker in the old contents: a refusal has to leave the block as it was, samples and
        // layout alike.
        block.GetMono()->samples[5] = 0.5f;
        EXPECT_EQ (c.run (block), c.accepted);
        EXPECT_EQ (block.layout, c.layout);
        if (! c.accepted)
        {
            EXPECT_EQ (block.GetMono()->samples[5], 0.5f);
        }
    }
    // Frame and block agree on 129, so the refusal comes from the length itself and not from a
    // mismatch.
    AudioBlock tooLong (AudioBlock::mono, 129);
    EXPECT_FALSE (BuildVeskUnitFrame (Channels (1, 129).frame, tooLong, nullptr));
}

TEST (BuildVeskUnitFrame, FramesIntoTheBlocksOwnPlanes)
{
    // A stereo frame on the block's own plane is stored without a copy (the samples are untouched).
    AudioBlock stereo (AudioBlock::stereo, 128);
    auto* plane = stereo.GetStereo();
    plane->left[3] = 0.25f;
    const auto own = FillVeskUnitFrame (stereo);
    EXPECT_TRUE (BuildVeskUnitFrame (own, stereo, nullptr));
    EXPECT_EQ (stereo.GetStereo(), plane);
    EXPECT_EQ (plane->left[3], 0.25f);

    // Six channels whose pointers are swapped inside the block's own plane still land where they belong.
    AudioBlock eight (AudioBlock::eightChannels, 128);
    for (int32_t c = 0; c < 8; ++c)
        for (int32_t i = 0; i < 128; ++i)
            Channel (eight, c)[i] = Ramp (c, i);
    auto swapped = FillVeskUnitFrame (eight);
    // A plain copy, channel by channel, would go wrong here: writing channel 0 destroys the
    // samples that channel 1 is to receive. At index 7 channel 0 must end with 1.008 and channel 1
    // with 0.008.
    std::swap (swapped.channel[0], swapped.channel[1]);
    EXPECT_TRUE (BuildVeskUnitFrame (swapped, eight, nullptr));
    EXPECT_EQ (Channel (eight, 0)[7], Ramp (1, 7));
    EXPECT_EQ (Channel (eight, 1)[7], Ramp (0, 7));
    EXPECT_EQ (Channel (eight, 6)[7], 0.0f);

    // Into a block whose eight-channel count differs from the block's: eight silent channels.
    AudioBlock other (AudioBlock::mono, 128);
    // A different count on the plane does not refuse the frame: the call returns true and sets the
    // layout, but the samples come out as silence and not as the ramps.
    other.EightChannelPlane()->count = 64;
    EXPECT_TRUE (BuildVeskUnitFrame (Channels (6).frame, other, nullptr));
    EXPECT_EQ (other.layout, AudioBlock::eightChannels);
    for (int32_t c = 0; c < 8; ++c)
        EXPECT_EQ (Channel (other, c)[10], 0.0f) << c;

    // A plane goes into the scratch record when one is given.
    StringFrameGenerator generator (44100.0);
    generator.Start ({ 2, 9, 220.0, 0.2 });
    auto record = generator.Next();
    StringBuffer scratch;
    AudioBlock strings (AudioBlock::mono, 128);
    VeskUnitFrame frame;
    frame.SetPlane (&record);
    EXPECT_TRUE (BuildVeskUnitFrame (frame, strings, &scratch));
    // The block ends up pointing at the caller's scratch and not at record, so scratch has to live
    // as long as the block refers to it.
    EXPECT_EQ (strings.stringPlane, &scratch);
    EXPECT_EQ (scratch.strings[2].id, 9u);
    EXPECT_EQ (FillVeskUnitFrame (strings).Plane(), &scratch);
}

TEST (BuildVeskUnitFrame, NothingIsAllocatedAfterTheFirstBlock)
{
    AudioBlock block (AudioBlock::mono, 128);
    Channels six (6), two (2), one (1);
    for (auto* frame : { &six.frame, &two.frame, &one.frame })
        BuildVeskUnitFrame (*frame, block, nullptr);
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        // The layout changes on every call, 30 in all, so planes have to be kept when the layout
        // moves on; dropping and remaking them would be counted.
        for (int b = 0; b < 10; ++b)
            for (auto* frame : { &six.frame, &two.frame, &one.frame })
                BuildVeskUnitFrame (*frame, block, nullptr);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

TEST (ValidateVeskUnitFrame, AcceptsWellFormedPlanesAndRefusesEachFault)
{
    StringFrameGenerator strings (48000);
    strings.Start ({ 0, 11, 110.0, 0.2 });
    strings.Start ({ 3, 12, 247.0, 0.1 });
    // Every block of a long run passes, also where a phase comes close to a whole cycle.
    for (int b = 0; b < 400; ++b)
        ASSERT_TRUE (ValidateVeskUnitFrame (strings.Next())) << b;
    // A short block makes index 99 the last that counts and 100 the first beyond it, still inside
    // the arrays.
    const StringBuffer good = strings.Next (100);
    ASSERT_TRUE (ValidateVeskUnitFrame (good));

    // Strings 0 and 3 sound with ids 11 and 12, and slot 5 is empty. Each entry changes one value
    // in a copy of a plane that passes, so a refusal can only come from that change.
    const std::vector<std::pair<const char*, std::function<void (StringBuffer&)>>> faults = {
        { "rate 0", [] (StringBuffer& f) { f.rate = 0.0; } },
        { "rate NaN", [] (StringBuffer& f) { f.rate = std::nan (""); } },
        { "129 samples", [] (StringBuffer& f) { f.count = 129; } },
        { "record longer than the block", [] (StringBuffer& f) { f.strings[0].count = 101; } },
        { "empty record with samples", [] (StringBuffer& f) { f.strings[5].count = 1; } },
        { "pitch above 127", [] (StringBuffer& f) { f.strings[3].pitch = 127.5; } },
        { "pitch infinite", [] (StringBuffer& f) { f.strings[3].pitch = INFINITY; } },
        { "repeated id", [] (StringBuffer& f) { f.strings[3].id = 11; } },
        { "sample NaN", [] (StringBuffer& f) { f.strings[0].entries[99].sample = std::nanf (""); } },
        { "phase 1", [] (StringBuffer& f) { f.strings[0].entries[7].phase = 1.0f; } },
        { "phase negative", [] (StringBuffer& f) { f.strings[0].entries[7].phase = -0.1f; } },
        { "level negative", [] (StringBuffer& f) { f.strings[3].entries[0].amplitude = -0.01f; } },
        { "frequency infinite", [] (StringBuffer& f) { f.strings[3].entries[0].frequency = INFINITY; } },
        { "mix NaN", [] (StringBuffer& f) { f.mix[99] = std::nanf (""); } },
    };
    for (const auto& [name, fault] : faults)
    {
        StringBuffer frame = good;
        fault (frame);
        EXPECT_FALSE (ValidateVeskUnitFrame (frame)) << name;
    }

    // Beyond what the block and records hold nothing is read, and -0 counts as non-negative.
    StringBuffer frame = good;
    // These values sit one past the end, so a check that read all 128 entries regardless of count
    // would find the NaN and refuse the plane.
    frame.mix[100] = std::nanf ("");
    frame.strings[0].entries[100].sample = std::nanf ("");
    frame.strings[3].entries[5].amplitude = -0.0f;
    EXPECT_TRUE (ValidateVeskUnitFrame (frame));
}

TEST (StringFrameGenerator, TonesContinueFromBlockToBlock)
{
    StringFrameGenerator generator (48000.0);
    generator.Start ({ 1, 5, 1000.0, 0.5, 6.0 });
    const auto first = generator.Next();
    const auto second = generator.Next (64);
    EXPECT_EQ (second.position, 128u);
    EXPECT_EQ (second.strings[1].age, 128);
    EXPECT_EQ (second.count, 64);
    // 1000 Hz at 48 kHz: 128 samples are 2.6667 cycles.
    EXPECT_NEAR (second.strings[1].entries[0].phase, 0.66667f, 1e-4f);
    EXPECT_LT (second.strings[1].entries[0].amplitude, first.strings[1].entries[0].amplitude);
    EXPECT_FLOAT_EQ (second.mix[9], second.strings[1].entries[9].sample);
}

TEST (DriveVeskUnit, TheFilterTheSolverAndTheGains)
{
    halvek_amp::DriveVeskUnit unit (48000.0);
    double sum = 0.0;
    for (double tap : unit.Taps())
        sum += tap;
    EXPECT_NEAR (sum, 1.0, 1e-12);
    // Above 0.55 of the base rate (0.1375 of the oversampled rate) at least 60 dB down.
    for (double f = 0.1375; f <= 0.5; f += 0.0025)
    {
        // Works out the filter's response at f directly from the taps, with f in cycles per
        // oversampled sample; at 48 kHz the first one, 0.1375, is 26400 Hz. Below -60 dB means a
        // magnitude under 0.001.
        std::complex<double> h = 0.0;
        for (int32_t n = 0; n < halvek_amp::DriveVeskUnit::firLength; ++n)
            h += unit.Taps()[(size_t) n] * std::polar (1.0, -2.0 * std::numbers::pi * f * n);
        ASSERT_LT (20.0 * std::log10 (std::abs (h)), -60.0) << f;
    }

    // At both ends the gain equals the r / 4700 used below: 51000 / 4700 is about 10.85 and 551000
    // / 4700 about 117.2.
    EXPECT_NEAR (halvek_amp::DriveVeskUnit::DriveGain (0.0), 10.85, 0.01);
    EXPECT_NEAR (halvek_amp::DriveVeskUnit::DriveGain (1.0), 117.2, 0.05);

    // The diode equation against a long-double bisection, up to 32 times the largest gain.
    for (const double drive : { 0.0, 1.0 })
    {
        const double r = 51000.0 + 500000.0 * drive * drive, w = r * 4e-9, g = r / 4700.0;
        for (double x = -32.0 * g; x <= 32.0 * g; x += g / 7.3)
        {
            int32_t steps = 0;
            const double v = halvek_amp::DriveVeskUnit::SolveDiode (x, w, &steps);
            // The left side of the equation rises with v, is 0 at v = 0 and at least |x| at v =
            // |x|, so the root lies between these two. Magnitudes are enough because sinh is odd.
            long double low = 0.0L, high = std::abs ((long double) x);
            // 200 halvings go past the precision of long double. Where sinh overflows to infinity
            // the comparison is false and high comes down, which is still the side the root is on.
            for (int i = 0; i < 200; ++i)
            {
                const long double mid = 0.5L * (low + high);
                ((long double) w * std::sinh (mid / 0.045L) + mid < std::abs ((long double) x) ? low : high) = mid;
            }
            ASSERT_LE (steps, 8) << x;
            // The left side has a slope of at least 1, so an error under 1e-9 in the equation also
            // puts v within about 1e-9 of the root.
            ASSERT_LT (std::abs (w * std::sinh (std::abs (v) / 0.045) + std::abs (v) - std::abs (x)), 1e-9) << x;
            ASSERT_NEAR (std::abs (v), (double) low, 1e-9) << x;
        }
    }
}

namespace
{
    // Runs the unit on one channel of a signal; knobs enable, drive, tone, level.
    std::vector<float> Drive (halvek_amp::DriveVeskUnit& unit, const std::vector<float>& input, const float* knobs)
    {
        std::vector<float> out;
        // The input length must be a multiple of 128, because each pass copies a full 128 samples.
        // The unit keeps its state between passes and between calls, so the order of calls
        // matters.
        for (size_t start = 0; start < input.size(); start += 128)
        {
            VeskUnitFrame in, result;
            std::vector<float> block (input.begin() + (long) start, input.begin() + (long) start + 128);
            in.channels = 1;
            in.samples = 128;
            in.channel[0] = block.data();
            VeskNoteList notes;
            EXPECT_EQ (unit.Process (&notes, &in, knobs, &result), &notes);
            out.insert (out.end(), result.channel[0], result.channel[0] + 128);
        }
        return out;
    }

    std::vector<float> Sine (double amplitude, double frequency, double rate, int blocks)
    {
        std::vector<float> x ((size_t) blocks * 128);
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = (float) (amplitude * std::sin (2.0 * std::numbers::pi * frequency * (double) n / rate));
        return x;
    }
}

TEST (DriveVeskUnit, DryDelayRampToneAndDc)
{
    // Off from the start: the input exactly 32 samples late.
    {
        halvek_amp::DriveVeskUnit unit (44100.0);
        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::vector<float> x (1280);
        for (auto& v : x)
            v = noise (random);
        const float off[4] = { 0.0f, 0.5f, 0.5f, 0.5f };
        const auto y = Drive (unit, x, off);
        // Exact equality means the dry path only delays, with no filter or gain. The first 32
        // outputs come before the input arrives and are not compared.
        for (size_t n = 32; n < x.size(); ++n)
            ASSERT_EQ (y[n], x[n - 32]) << n;
    }
    // Switched on: the wet amount ramps linearly over 5 ms (240 samples at 48 kHz).
    {
        halvek_amp::DriveVeskUnit unit (48000.0);
        const float off[4] = { 0.0f, 0.5f, 0.5f, 0.5f }, on[4] = { 1.0f, 0.5f, 0.5f, 0.5f };
        Drive (unit, std::vector<float> (128), off);
        Drive (unit, std::vector<float> (128), on);
        EXPECT_NEAR (unit.WetAmount(), 128.0 / 240.0, 1e-9);
        // 256 samples have passed after this block, more than the 240 of the ramp, so the amount
        // must stop at exactly 1.
        Drive (unit, std::vector<float> (128), on);
        EXPECT_EQ (unit.WetAmount(), 1.0);
    }
    // Tone shapes the band above 700 Hz by 0.25 and 2.0: at 3 kHz, small signals (a linear clipper), the ratio of
    // the two settings is that of the two shelves through the 700 Hz one-pole at the oversampled rate.
    {
        const double rate = 48000.0, f = 3000.0;
        const auto rms = [&] (float tone) {
            // A new unit for each tone leaves nothing of one setting in the other. Drive and level
            // are the same in both and cancel in the ratio.
            halvek_amp::DriveVeskUnit unit (rate);
            const float knobs[4] = { 1.0f, 0.0f, tone, 0.5f };
            // 1e-4 times the drive gain of 10.85 is about 0.0011, small against the diode's 0.045,
            // where sinh (x) is close to x.
            const auto y = Drive (unit, Sine (1e-4, f, rate, 200), knobs);
            double p = 0.0;
            // Skips the first 12800 samples, about 267 ms, so the ramp and the settling do not
            // count. The sum is not divided by its length, which cancels in the ratio.
            for (size_t n = y.size() / 2; n < y.size(); ++n)
                p += (double) y[n] * y[n];
            return std::sqrt (p);
        };
        const double a = 1.0 - std::exp (-2.0 * std::numbers::pi * 700.0 / (4.0 * rate));
        const std::complex<double> z = std::polar (1.0, -2.0 * std::numbers::pi * f / (4.0 * rate));
        const auto low = a / (1.0 - (1.0 - a) * z);
        // The upper band is what the low-pass leaves, 1 - low, scaled by 2.0 or 0.25 and added
        // back to low. At 3 kHz some of low remains, so the ratio is about 5.75 and not 8.
        const double expected = std::abs ((1.0 - low) * 2.0 + low) / std::abs ((1.0 - low) * 0.25 + low);
        EXPECT_NEAR (rms (1.0f) / rms (0.0f), expected, 0.02 * expected);
    }
    // A constant input settles to 0; loud finite input gives no NaN.
    {
        halvek_amp::DriveVeskUnit unit (44100.0);
        const float knobs[4] = { 1.0f, 1.0f, 0.5f, 1.0f };
        // The integer division comes first: 344 * 128 * 4 = 176128 samples, about 4 s and a whole
        // number of blocks.
        const auto y = Drive (unit, std::vector<float> (44100 / 128 * 128 * 4, 0.3f), knobs);
        EXPECT_NEAR (y.back(), 0.0f, 1e-4f);
        const auto loud = Drive (unit, Sine (1000.0, 440.0, 44100.0, 50), knobs);
        for (float v : loud)
            ASSERT_TRUE (std::isfinite (v));
    }
}

TEST (DriveVeskUnit, SixChannelsAllocateNothing)
{
    halvek_amp::DriveVeskUnit unit (48000.0);
    Channels six (6);
    const float knobs[4] = { 1.0f, 0.7f, 0.5f, 0.5f };
    VeskNoteList notes;
    VeskUnitFrame out;
    unit.Process (&notes, &six.frame, knobs, &out);
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int b = 0; b < 20; ++b)
            unit.Process (&notes, &six.frame, knobs, &out);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_EQ (out.channels, 6);
    // Shares the channel pointers of six and differs only in the count. out still says 6 from the
    // calls before, so the 0 shows that a refused frame clears it.
    VeskUnitFrame bad = six.frame;
    bad.channels = 4;
    unit.Process (&notes, &bad, knobs, &out);
    EXPECT_EQ (out.channels, 0);
}

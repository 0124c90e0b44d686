/*
 * Exercises the audio block's layouts and the conversions between them, then the functions that
 * fade, scale, reset and clean its planes. GetMono and GetStereo convert in place: they fill the
 * requested plane from the current layout and make it the new one, so what a later call reads
 * depends on the calls before it. Many tests start from a block whose eight channels hold 1 to 8,
 * so a lost or doubled channel shows in the sum. Planes and pairs carry their own sample counts,
 * and several tests fix what happens where these differ or run past the data.
 */
#include "modules/framework/AudioBlock.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace
{
    // Channel c of every sample holds c + 1.
    AudioBlock EightChannelBlock (int32_t count)
    {
        // Pair 2 holds 5 and 6, for example, and all eight channels add up to 36. Samples from
        // count on are not written, which lets a test check that they stay silent.
        AudioBlock block (AudioBlock::eightChannels, count);
        auto* plane = block.EightChannelPlane();
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < count; ++i)
            {
                plane->pairs[p].left[i] = static_cast<float> (2 * p + 1);
                plane->pairs[p].right[i] = static_cast<float> (2 * p + 2);
            }
        return block;
    }
}

TEST (AudioBlockLayouts, ChannelCountsByLayout)
{
    // The index is the layout code. Code 5 and the negative code below give 0 channels, just as an
    // empty block does.
    const int32_t expected[] = { 0, 1, 2, 8, 6, 0 };
    for (int32_t code = 0; code < 6; ++code)
        EXPECT_EQ (AudioBlock::ChannelCount (code), expected[code]) << code;
    EXPECT_EQ (AudioBlock::ChannelCount (-1), 0);
}

TEST (AudioBlockLayouts, StereoToMonoIsTheSumNotTheMean)
{
    AudioBlock block (AudioBlock::none, 128);
    auto* stereo = block.GetStereo();
    for (int i = 0; i < 128; ++i)
        stereo->left[i] = stereo->right[i] = 0.5f;

    // Equal sides of 0.5 tell the two rules apart: the sum is 1.0, the mean would be 0.5.
    auto* mono = block.GetMono();
    EXPECT_EQ (block.layout, AudioBlock::mono);
    EXPECT_EQ (mono->count, 128);
    EXPECT_FLOAT_EQ (mono->samples[0], 1.0f);
    EXPECT_FLOAT_EQ (mono->samples[127], 1.0f);
}

TEST (AudioBlockLayouts, ANewPlaneOfAnEmptyBlockIsSilent)
{
    AudioBlock block (AudioBlock::none, 300);
    auto* mono = block.GetMono();
    EXPECT_EQ (block.layout, AudioBlock::mono);
    // The block asks for 300 samples, but the plane's count stops at 256.
    EXPECT_EQ (mono->count, 256);
    for (float sample : mono->samples)
        EXPECT_EQ (sample, 0.0f);
}

TEST (AudioBlockLayouts, EightChannelsToStereoPutTheSumOnBothSides)
{
    AudioBlock block = EightChannelBlock (128);
    EXPECT_EQ (block.eightChannelPlane->count, 128);
    EXPECT_FLOAT_EQ (block.eightChannelPlane->gain, 1.0f);
    EXPECT_FLOAT_EQ (block.eightChannelPlane->stringGain[7], 1.0f);

    auto* stereo = block.GetStereo();
    EXPECT_EQ (block.layout, AudioBlock::stereo);
    for (int i : { 0, 64, 127 })
    {
        // Each side gets all eight channels. Keeping the sides apart would give 1 + 3 + 5 + 7 = 16
        // on the left and 20 on the right.
        EXPECT_FLOAT_EQ (stereo->left[i], 36.0f) << i;
        EXPECT_FLOAT_EQ (stereo->right[i], 36.0f) << i;
    }
    EXPECT_FLOAT_EQ (stereo->left[128], 0.0f);
}

TEST (AudioBlockLayouts, EightChannelsToMonoAddEveryPairOverItsOwnCount)
{
    AudioBlock block = EightChannelBlock (128);
    // Pair 3 holds 7 and 8, so it adds 15 up to sample 63 and nothing after: sample 10 is 36 and
    // sample 100 is 21.
    block.eightChannelPlane->pairs[3].count = 64;
    auto* mono = block.GetMono();
    EXPECT_FLOAT_EQ (mono->samples[10], 36.0f);
    EXPECT_FLOAT_EQ (mono->samples[100], 36.0f - 15.0f);
}

TEST (AudioBlockLayouts, AConvertedBlockIsReadInItsNewLayout)
{
    AudioBlock block = EightChannelBlock (128);
    auto* stereo = block.GetStereo();
    for (int i = 0; i < 128; ++i)
    {
        stereo->left[i] = 0.25f;
        stereo->right[i] = -1.0f;
    }
    // The edited stereo plane is the source now: 0.25 - 1.0 = -0.75, not the 36 of the eight
    // channels.
    EXPECT_FLOAT_EQ (block.GetMono()->samples[5], -0.75f);

    auto* again = block.GetStereo();
    // The stereo plane is reused, so a pointer taken earlier sees its samples overwritten by the
    // mono signal.
    EXPECT_EQ (again, stereo);
    EXPECT_FLOAT_EQ (again->left[5], -0.75f);
    EXPECT_FLOAT_EQ (again->right[5], -0.75f);
}

TEST (AudioBlockLayouts, MixPlanesToStereoSkipsPairsOfAnotherCount)
{
    AudioBlock source = EightChannelBlock (128);
    // Pair 1 holds 3 and 4. Its count differs from the plane's 128, so it is left out altogether,
    // even at sample 0, where GetMono would still add it.
    source.eightChannelPlane->pairs[1].count = 64;

    AudioBlock block (AudioBlock::mono, 128);
    block.MixPlanesToStereo (*source.eightChannelPlane);
    EXPECT_EQ (block.layout, AudioBlock::stereo);
    EXPECT_FLOAT_EQ (block.stereoPlane->left[0], 1.0f + 5.0f + 7.0f);
    EXPECT_FLOAT_EQ (block.stereoPlane->right[0], 2.0f + 6.0f + 8.0f);
}

TEST (AudioBlockLayouts, SixStringMixNeverReachesPast128Samples)
{
    auto strings = std::make_unique<StringBuffer>();
    strings->count = 128;
    for (float& sample : strings->mix)
        sample = 1.0f;
    // The mix gives 1 and string 0 gives 2, which makes the 3 expected below. String 1 has a full
    // count but is given no id, so its 5 must not appear.
    strings->strings[0].id = 1;
    // This count is above the 128 samples that are mixed, and the block's own 256 is too; neither
    // may carry the loop further.
    strings->strings[0].count = 200;
    strings->strings[1].count = 128;
    for (int i = 0; i < StringBuffer::maxSamples; ++i)
    {
        strings->strings[0].entries[i].sample = 2.0f;
        strings->strings[1].entries[i].sample = 5.0f;
    }

    AudioBlock block (AudioBlock::sixStrings, 256);
    block.stringPlane = strings.get();

    float destination[256];
    // Filling with 9 shows that MixToMono also writes the tail: samples 128 to 255 must come back
    // as 0, not stay as they were.
    std::fill (std::begin (destination), std::end (destination), 9.0f);
    MixToMono (block, destination);
    EXPECT_FLOAT_EQ (destination[0], 3.0f);
    EXPECT_FLOAT_EQ (destination[127], 3.0f);
    EXPECT_FLOAT_EQ (destination[128], 0.0f);
    EXPECT_FLOAT_EQ (destination[255], 0.0f);
    // Unlike GetMono, MixToMono leaves the block in its layout, so GetStereo below still starts
    // from the strings.
    EXPECT_EQ (block.layout, AudioBlock::sixStrings);

    auto* stereo = block.GetStereo();
    EXPECT_FLOAT_EQ (stereo->left[100], 3.0f);
    EXPECT_FLOAT_EQ (stereo->right[100], 3.0f);
    EXPECT_FLOAT_EQ (stereo->right[200], 0.0f);
}

TEST (AudioBlockLayouts, MonoToStereoCopiesBothSides)
{
    AudioBlock block (AudioBlock::none, 128);
    auto* mono = block.GetMono();
    // The values change from sample to sample, so a shifted copy would show: sample 13 holds 0.6,
    // its neighbours 0.5 and 0.
    for (int i = 0; i < 128; ++i)
        mono->samples[i] = 0.1f * static_cast<float> (i % 7);
    auto* stereo = block.GetStereo();
    EXPECT_FLOAT_EQ (stereo->left[13], mono->samples[13]);
    EXPECT_FLOAT_EQ (stereo->right[13], mono->samples[13]);
}

TEST (AudioBlockLayouts, ReleaseFreesOwnedPlanesAndLeavesABorrowedStringPlane)
{
    StringBuffer borrowed;
    borrowed.count = 128;
    borrowed.mix[3] = 0.5f;

    AudioBlock block (AudioBlock::sixStrings, 128);
    block.stringPlane = &borrowed;
    // This gives the block a stereo plane of its own, so Release has one plane to free and one to
    // leave alone.
    block.GetStereo();
    block.Release();
    EXPECT_EQ (block.layout, AudioBlock::none);
    EXPECT_EQ (block.stereoPlane, nullptr);
    EXPECT_EQ (block.stringPlane, &borrowed);
    EXPECT_FLOAT_EQ (borrowed.mix[3], 0.5f);

    // With the buffer owned by the block, Release must clear stringPlane as well, or it would
    // point at freed memory.
    block.ownedStringPlane = std::make_unique<StringBuffer>();
    block.stringPlane = block.ownedStringPlane.get();
    block.Release();
    EXPECT_EQ (block.ownedStringPlane, nullptr);
    EXPECT_EQ (block.stringPlane, nullptr);
}

TEST (MultiChannelBuffers, FadeInRisesFromMinus80DecibelsToUnity)
{
    AudioBlock block = EightChannelBlock (128);
    block.eightChannelPlane->pairs[2].count = 0;
    FadeInMultiChannelBuffer (*block.eightChannelPlane);

    const auto& pair = block.eightChannelPlane->pairs[0];
    // The left channel of pair 0 holds 1, so its samples equal the gain itself: -80 dB is 0.0001.
    EXPECT_NEAR (pair.left[0], 0.0001, 1e-9);
    // Each sample is 80 dB / 128 louder than the one before.
    EXPECT_NEAR (pair.right[1] / pair.right[0], std::pow (10000.0, 1.0 / 128.0), 1e-5);
    // The last sample is one step short of the top, at about 0.93; unity would come at sample 128.
    EXPECT_NEAR (pair.left[127], std::pow (10000.0, 127.0 / 128.0) * 0.0001, 1e-6);
    // A pair without samples is left alone.
    EXPECT_FLOAT_EQ (block.eightChannelPlane->pairs[2].left[0], 5.0f);
}

TEST (MultiChannelBuffers, FadeOutFallsByFourPercentPerSample)
{
    AudioBlock block = EightChannelBlock (128);
    FadeOutMultiChannelBuffer (*block.eightChannelPlane);
    const auto& pair = block.eightChannelPlane->pairs[0];
    // The gain falls before it is first applied, so sample 0 is already at 0.96 and sample 127 has
    // had 128 steps, ending at about 0.0054 or -45.4 dB.
    EXPECT_NEAR (pair.left[0], 0.96, 1e-7);
    EXPECT_NEAR (pair.left[127], std::pow (0.96, 128.0), 1e-7);
    EXPECT_LT (20.0 * std::log10 (pair.left[127]), -45.0);
}

TEST (MultiChannelBuffers, ScaleAndResetKeepTheirOwnCounts)
{
    AudioBlock block = EightChannelBlock (128);
    auto& buffer = *block.eightChannelPlane;
    // Pair 1 is scaled over its own 10 samples: sample 5 goes from 3 to 1.5, while sample 100
    // stays at 3.
    buffer.pairs[1].count = 10;
    ScaleMultiChannelBuffer (buffer, 0.5f);
    EXPECT_FLOAT_EQ (buffer.pairs[0].right[100], 1.0f);
    EXPECT_FLOAT_EQ (buffer.pairs[1].left[5], 1.5f);
    EXPECT_FLOAT_EQ (buffer.pairs[1].left[100], 3.0f);

    buffer.pending = true;
    buffer.monoPath = true;
    buffer.stringShift[2] = 3.0f;
    buffer.gain = 0.1f;
    // Reset clears the samples, the pending flag and the shifts and puts the gain back to 1, but
    // monoPath and the pair counts survive it.
    buffer.Reset();
    EXPECT_FALSE (buffer.pending);
    EXPECT_TRUE (buffer.monoPath);
    EXPECT_FLOAT_EQ (buffer.stringShift[2], 0.0f);
    EXPECT_FLOAT_EQ (buffer.gain, 1.0f);
    EXPECT_FLOAT_EQ (buffer.pairs[3].left[0], 0.0f);
    EXPECT_EQ (buffer.pairs[1].count, 10);
}

TEST (NonFiniteSamples, EveryLayoutLosesItsNaNsAndInfinitiesAndKeepsEveryFiniteValue)
{
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    const float kept[] { std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::denorm_min(), -0.0f, 0.5f };

    // A bad value at the start, in the middle and past the block's count, with finite extremes beside them.
    const auto plant = [&] (float* samples, int length) {
        // Steps of 97 spread the values without a clash: in 256 samples the bad ones land on 0,
        // 97, 194 and 35, the kept ones on 1, 98, 195, 36 and 133.
        for (int k = 0; k < 4; ++k)
            samples[(k * 97) % length] = bad[k];
        for (int k = 0; k < 5; ++k)
            samples[(k * 97 + 1) % length] = kept[k];
    };
    const auto check = [&] (const float* samples, int length) {
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (samples[(k * 97) % length], 0.0f);
        // The bits are compared because -0.0 == 0.0 holds, so a plain comparison would miss a lost
        // sign.
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ (std::bit_cast<uint32_t> (samples[(k * 97 + 1) % length]), std::bit_cast<uint32_t> (kept[k]));
    };

    AudioBlock mono (AudioBlock::mono, 128);
    plant (mono.GetMono()->samples, 256);
    EXPECT_EQ (ZeroNonFiniteSamples (mono), 4);
    check (mono.monoPlane->samples, 256);
    // A second pass finds nothing, so the count covers replaced samples and not the zeros already
    // there.
    EXPECT_EQ (ZeroNonFiniteSamples (mono), 0);

    AudioBlock stereo (AudioBlock::stereo, 128);
    auto* pair = stereo.GetStereo();
    plant (pair->left, 256);
    plant (pair->right, 256);
    EXPECT_EQ (ZeroNonFiniteSamples (stereo), 8);
    check (pair->left, 256);
    check (pair->right, 256);

    auto eight = EightChannelBlock (128);
    plant (eight.eightChannelPlane->pairs[3].right, 256);
    EXPECT_EQ (ZeroNonFiniteSamples (eight), 4);
    check (eight.eightChannelPlane->pairs[3].right, 256);
    EXPECT_EQ (eight.eightChannelPlane->pairs[0].left[5], 1.0f);

    auto strings = std::make_unique<StringBuffer>();
    AudioBlock six (AudioBlock::sixStrings, 128);
    six.stringPlane = strings.get();
    plant (strings->mix, 128);
    strings->strings[7].entries[127].sample = bad[0];
    strings->strings[2].entries[3].frequency = bad[2];
    // Four bad values in the mix, one string sample and one string frequency make six; the
    // strings' entries are searched as well as the mix.
    EXPECT_EQ (ZeroNonFiniteSamples (six), 6);
    check (strings->mix, 128);
    EXPECT_EQ (strings->strings[7].entries[127].sample, 0.0f);
    EXPECT_EQ (strings->strings[2].entries[3].frequency, 0.0f);
}

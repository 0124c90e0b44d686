/*
 * Translates between an AudioBlock and the pointer-based frame that a unit works on, and checks
 * six-string planes. FillVeskUnitFrame hands out pointers into the block's planes without copying
 * samples; after the unit has run, BuildVeskUnitFrame takes its frame and makes the block hold
 * that audio. The rejections in BuildVeskUnitFrame come before its first write, so a caller can
 * carry on with the old audio after false. ValidateVeskUnitFrame stands apart: neither of the
 * other two calls it.
 */
#include "modules/amps/VeskUnitFrames.h"

#include "modules/framework/AudioBlock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

VeskUnitFrame FillVeskUnitFrame (AudioBlock& block)
{
    VeskUnitFrame frame;
    frame.samples = block.count;
    switch (block.layout)
    {
        case AudioBlock::mono:
            frame.channels = 1;
            frame.channel[0] = block.GetMono()->samples;
            break;
        case AudioBlock::stereo:
            frame.channels = 2;
            frame.channel[0] = block.GetStereo()->left;
            frame.channel[1] = block.GetStereo()->right;
            break;
        case AudioBlock::eightChannels:
        {
            auto* plane = block.EightChannelPlane();
            frame.channels = 6;
            // Channels alternate left and right within a pair, so channel 3 is pairs[1].right.
            for (int32_t i = 0; i < 6; ++i)
                frame.channel[i] = i % 2 == 0 ? plane->pairs[i / 2].left : plane->pairs[i / 2].right;
            break;
        }
        case AudioBlock::sixStrings:
            frame.SetPlane (block.stringPlane);
            break;
        default:
            frame.samples = 0;
            break;
    }
    return frame;
}

namespace
{
    // Whether every channel pointer is exactly where that channel lives in the block's current plane.
    bool PointsIntoBlock (const VeskUnitFrame& frame, const AudioBlock& block)
    {
        static constexpr int32_t unitChannels[5] = { 0, 1, 2, 6, 1 };
        if (block.layout < AudioBlock::mono || block.layout > AudioBlock::eightChannels
            || unitChannels[block.layout] != frame.channels)
            return false;
        for (int32_t i = 0; i < frame.channels; ++i)
        {
            // Stays null when the block lacks the plane its layout names, which makes the answer
            // false and sends the frame down the copying path. The plane fields are read directly
            // because the block is const here and the test must not alter it.
            const float* own = nullptr;
            if (block.layout == AudioBlock::mono)
                own = block.monoPlane != nullptr ? block.monoPlane->samples : nullptr;
            else if (block.layout == AudioBlock::stereo)
                own = block.stereoPlane == nullptr ? nullptr : i == 0 ? block.stereoPlane->left : block.stereoPlane->right;
            else if (block.eightChannelPlane != nullptr)
                own = i % 2 == 0 ? block.eightChannelPlane->pairs[i / 2].left : block.eightChannelPlane->pairs[i / 2].right;
            if (own == nullptr || frame.channel[i] != own)
                return false;
        }
        return true;
    }
}

bool BuildVeskUnitFrame (const VeskUnitFrame& frame, AudioBlock& block, StringBuffer* scratch)
{
    if (block.count > 128)
        return false;

    if (frame.wholePlane == 1)
    {
        const StringBuffer* plane = frame.Plane();
        if (plane == nullptr || plane->count >= 129 || plane->count != block.count)
            return false;
        // Scratch wins over the block's own buffer, which is allocated on first need. The block
        // keeps a bare pointer to whichever was used, so a scratch buffer has to outlive the
        // block's use of the plane.
        StringBuffer* copy = scratch;
        if (copy == nullptr)
        {
            if (block.ownedStringPlane == nullptr)
                block.ownedStringPlane = std::make_unique<StringBuffer>();
            copy = block.ownedStringPlane.get();
        }
        if (copy != plane)
            *copy = *plane;
        block.stringPlane = copy;
        block.layout = AudioBlock::sixStrings;
        return true;
    }
    if (frame.wholePlane != 0 || frame.samples != block.count)
        return false;
    if ((frame.channels != 0 && frame.channels != 1 && frame.channels != 2 && frame.channels != 6) || frame.samples < 0)
        return false;
    // Null pointers pass in an empty frame, where no sample would be read; the copy loop below
    // tests for null again for that reason.
    if (frame.channels != 0 && frame.samples != 0)
        for (int32_t i = 0; i < frame.channels; ++i)
            if (frame.channel[i] == nullptr)
                return false;

    if (frame.channels == 0)
    {
        block.layout = AudioBlock::none;
        return true;
    }
    if (PointsIntoBlock (frame, block))
        return true;

    // Copied out first: the frame may point into the very planes being rewritten.
    std::array<std::array<float, 128>, VeskUnitFrame::maxChannels> copies {};
    const int32_t n = std::min (frame.samples, 128);
    // Take a stereo frame whose channel 0 is the block's right plane and channel 1 its left:
    // writing left straight away would destroy the samples that channel 1 still has to supply.
    for (int32_t c = 0; c < frame.channels; ++c)
        if (frame.channel[c] != nullptr)
            std::copy (frame.channel[c], frame.channel[c] + n, copies[(size_t) c].begin());

    if (frame.channels == 1)
    {
        block.layout = AudioBlock::none;
        auto* mono = block.GetMono();
        // Zeroed to the full length of the array, so a 64-sample block leaves silence from entry
        // 64 on and not the tail of earlier audio.
        std::fill (std::begin (mono->samples), std::end (mono->samples), 0.0f);
        std::copy (copies[0].begin(), copies[0].begin() + n, mono->samples);
    }
    else if (frame.channels == 2)
    {
        block.layout = AudioBlock::none;
        auto* stereo = block.GetStereo();
        std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
        std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
        std::copy (copies[0].begin(), copies[0].begin() + n, stereo->left);
        std::copy (copies[1].begin(), copies[1].begin() + n, stereo->right);
    }
    else
    {
        auto* plane = block.EightChannelPlane();
        block.layout = AudioBlock::eightChannels;
        plane->Reset();
        if (block.count == plane->count)
            for (int32_t c = 0; c < 6; ++c)
                std::copy (copies[(size_t) c].begin(), copies[(size_t) c].begin() + n,
                           c % 2 == 0 ? plane->pairs[c / 2].left : plane->pairs[c / 2].right);
    }
    return true;
}

bool ValidateVeskUnitFrame (const StringBuffer& frame)
{
    // The count is checked first because the loops below use it to bound their reads. Finiteness
    // needs its own test throughout: a NaN makes each range comparison false, so range checks
    // alone would let it through.
    if (! std::isfinite (frame.rate) || frame.rate <= 0.0 || frame.count < 0 || frame.count > StringBuffer::maxSamples)
        return false;
    const auto n = frame.count;
    for (int32_t s = 0; s < StringBuffer::stringCount; ++s)
    {
        const auto& record = frame.strings[s];
        if (record.count < 0 || record.count > n)
            return false;
        // Id 0 marks an unused record. It skips the duplicate test, so several records may be
        // unused at once.
        if (record.id == 0)
        {
            if (record.count != 0)
                return false;
            continue;
        }
        if (! std::isfinite (record.pitch) || record.pitch < 0.0 || record.pitch > 127.0)
            return false;
        for (int32_t earlier = 0; earlier < s; ++earlier)
            if (frame.strings[earlier].id == record.id)
                return false;
        for (int64_t i = 0; i < record.count; ++i)
        {
            const auto& e = record.entries[i];
            if (! std::isfinite (e.sample) || ! std::isfinite (e.phase) || e.phase < 0.0f || e.phase >= 1.0f
                || ! std::isfinite (e.amplitude) || e.amplitude < 0.0f || ! std::isfinite (e.frequency)
                || e.frequency < 0.0f)
                return false;
        }
    }
    for (int64_t i = 0; i < n; ++i)
        if (! std::isfinite (frame.mix[i]))
            return false;
    return true;
}

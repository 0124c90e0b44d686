// Every kind the factory builds, fed a NaN block and an infinite sample through the rack's slot step, plays on.
#include "modules/catalogue/CreateVST.h"
#include "modules/catalogue/ModuleKinds.h"
#include "shell/engine/SkelmorEngine.h"
#include "shell/player/PluginManager.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <set>
#include <vector>

namespace
{
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    bool AllFinite (const std::vector<float>& samples)
    {
        return std::all_of (samples.begin(), samples.end(), [] (float x) { return std::isfinite (x); });
    }
}

namespace
{
    constexpr int blockSize = 128;
    constexpr int rate = 44100;
    constexpr int blockCount = 20;
    constexpr int nanBlock = 8;
    constexpr int infBlock = 10;
    // Blocks after the last bad one within which a module must be back.
    constexpr int recoveryBlocks = 4;

    // One kind in a slot of its own, fed a stereo sine block by block as the player's slot step feeds it, with the
    // pump's turn after every block.
    struct KindRender
    {
        std::vector<float> left, right;
        bool built = false;
        juce::String error;
    };

    KindRender Render (const juce::String& name, bool withBadSamples, int blocks = blockCount)
    {
        KindRender render;
        CabledModuleAPI api (9);
        SkelmorEngine engine;
        engine.processingSampleRate.store (rate);
        juce::PluginDescription description;
        description.name = description.fileOrIdentifier = name;
        std::shared_ptr<VSTHostProcessor> processor (CreateVST (api, engine, description, LoadData {}, 9, render.error));
        if (processor == nullptr)
            return render;
        render.built = true;

        PluginManager manager;
        manager.engine = &engine;
        manager.SetProcessor (processor);
        AudioBlock block;
        block.GetMono();
        SkelmorFrame frame;
        for (int b = 0; b < blocks; ++b)
        {
            block.count = blockSize;
            auto* stereo = block.GetStereo();
            stereo->count = blockSize;
            AudioMeasurement::FillSine (stereo->left, blockSize, 0.25, 220.0, rate, 2.0 * std::numbers::pi * 220.0 * b * blockSize / rate);
            std::copy (stereo->left, stereo->left + blockSize, stereo->right);
            if (withBadSamples && b == nanBlock)
                std::fill (stereo->left, stereo->left + blockSize, notANumber);
            if (withBadSamples && b == infBlock)
                stereo->right[64] = infinity;
            frame = SkelmorFrame {};
            manager.Process (block, nullptr, rate, &frame);
            manager.ServiceSampleGuard (nullptr);

            const float* l = nullptr;
            const float* r = nullptr;
            if (block.layout == AudioBlock::stereo)
                l = block.stereoPlane->left, r = block.stereoPlane->right;
            else if (block.layout == AudioBlock::mono)
                l = r = block.monoPlane->samples;
            else if (block.layout == AudioBlock::eightChannels)
                l = block.eightChannelPlane->pairs[0].left, r = block.eightChannelPlane->pairs[0].right;
            static const std::vector<float> silence (blockSize, 0.0f);
            render.left.insert (render.left.end(), l != nullptr ? l : silence.data(), (l != nullptr ? l : silence.data()) + blockSize);
            render.right.insert (render.right.end(), r != nullptr ? r : silence.data(), (r != nullptr ? r : silence.data()) + blockSize);
        }
        manager.ExchangeProcessor (nullptr, false);
        processor->Shutdown();
        return render;
    }

    double BlockRms (const std::vector<float>& samples, int b)
    {
        return AudioMeasurement::Rms (samples.data() + (size_t) b * blockSize, blockSize);
    }
}

TEST (SampleGuard, EveryKindTheFactoryBuildsPlaysOnAfterANaNBlockAndAnInfiniteSample)
{
    // Kinds whose sound goes on long after its cause: back within their tail, not within a few blocks.
    const std::set<juce::String> longTails { "Delay", "Reverb", "Cabinet", "Halvek Sustainer", "Sustain", "Freeze" };
    // Trackers turn the rack's input into notes in the tracker slot, on an engine and a tuning this rig lacks; the
    // same slot step guards them.
    const std::set<juce::String> trackers { "Tavrel 4", "Tavrel 2", "Tavrel 3.1", "Flosk 3", "Bolmar 3", "Ruskel 3",
                                            "Tavrel 3 HEX", "Tavrel 3 HEX FLASH", "Tavrel Network", "String Detection" };
    int audible = 0;
    for (const auto& name : BuiltModuleKindNames())
    {
        if (trackers.count (name) > 0)
            continue;
        SCOPED_TRACE (name.toStdString());
        const auto clean = Render (name, false);
        const auto bad = Render (name, true);
        if (! clean.built)
            continue;
        ASSERT_TRUE (bad.built) << bad.error;
        EXPECT_TRUE (AllFinite (bad.left) && AllFinite (bad.right));

        double level = 0.0;
        for (int b = 0; b < blockCount; ++b)
            level = std::max (level, BlockRms (clean.left, b) + BlockRms (clean.right, b));
        if (level < 1e-4)
            continue;
        ++audible;

        for (int b = infBlock + 1 + recoveryBlocks; b < blockCount; ++b)
            for (const auto* channel : { &clean.left, &clean.right })
            {
                const auto* other = channel == &clean.left ? &bad.left : &bad.right;
                const double expected = BlockRms (*channel, b);
                const double got = BlockRms (*other, b);
                if (expected < 1e-3)
                    continue;
                if (longTails.count (name) > 0)
                    EXPECT_GT (got, 0.0) << "block " << b;
                else
                    EXPECT_NEAR (AudioMeasurement::Db (got / expected), 0.0, 1.0) << "block " << b;
            }
    }
    EXPECT_GT (audible, 10);
}

TEST (SampleGuard, TheDelayPlaysOnCleanlyOverManyOfItsPeriods)
{
    // Once a NaN was in its line it came back every period, feedback or not; now none gets in.
    constexpr int blocks = 1400;
    const auto clean = Render ("Delay", false, blocks);
    const auto bad = Render ("Delay", true, blocks);
    ASSERT_TRUE (bad.built);
    EXPECT_TRUE (AllFinite (bad.left) && AllFinite (bad.right));
    for (int b = blocks - 40; b < blocks; ++b)
        EXPECT_NEAR (AudioMeasurement::Db (BlockRms (bad.left, b) / BlockRms (clean.left, b)), 0.0, 1.0) << "block " << b;
}

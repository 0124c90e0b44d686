// The program reel turned on one thread while another renders: every change reaches the engine between blocks.
#include "modules/synths/ported/DX10SynthModule.h"
#include "modules/synths/ported/JX10SynthModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/PublishingModuleAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>

namespace
{
    constexpr int host = 5;

    template <typename Processor>
    class PortedSynthThreads : public testing::Test
    {
    };

    using Processors = testing::Types<DX10Processor, JX10Processor>;
    TYPED_TEST_SUITE (PortedSynthThreads, Processors);
}

TYPED_TEST (PortedSynthThreads, ProgramChangesFromTheReelReachTheEngineBetweenBlocks)
{
    // The knobs are never republished: the audio thread keeps seeing those of the program it started with.
    PublishingModuleAPI api (host);
    TypeParam processor (api, host, LoadData {});
    api.audio = api.own;
    processor.PrepareModule (48000, 128);
    auto& synth = processor.GetSynth();
    using Engine = std::remove_cvref_t<decltype (synth.GetEngine())>;
    const Engine reference;
    {
        AudioBlock block (AudioBlock::stereo, 128);
        SkelmorFrame frame;
        bool extra = false;
        processor.ProcessBlock (block, &frame, &extra);
    }

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        AudioBlock block (AudioBlock::stereo, 128);
        block.GetStereo();
        SkelmorFrame frame;
        bool extra = false;
        while (! done.load())
            processor.ProcessBlock (block, &frame, &extra);
    });
    for (int i = 0; i < 2000; ++i)
        synth.programSelector.DoAction ((i * 7) % Engine::programCount);
    done.store (true);
    audio.join();

    AudioBlock block (AudioBlock::stereo, 128);
    SkelmorFrame frame;
    bool extra = false;
    processor.ProcessBlock (block, &frame, &extra);
    const int32_t last = (1999 * 7) % Engine::programCount;
    EXPECT_EQ (synth.CurrentProgram(), last);
    const auto& engine = synth.GetEngine();
    EXPECT_EQ (engine.currentProgram, last);
    // The knobs the audio side still sees (program 0's) were never stored into the newly chosen programs.
    for (int32_t p = 1; p < Engine::programCount; ++p)
        for (int32_t i = 0; i < Engine::parameterCount; ++i)
            EXPECT_EQ (engine.programs[(size_t) p].values[i], reference.programs[(size_t) p].values[i]) << p << " " << i;
}

#include "modules/catalogue/ModuleKinds.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
    // The module's own knobs, and a guitar in standard tuning.
    class GuitarModuleAPI : public CabledModuleAPI
    {
    public:
        using CabledModuleAPI::CabledModuleAPI;
        int32_t GetStringTuning (int string) override
        {
            static constexpr int32_t standard[6] = { 40, 45, 50, 55, 59, 64 };
            return string >= 0 && string < 6 ? standard[string] : 0;
        }
    };
}

// A patch that changes the rate prepares every module again while the audio thread keeps playing. Every kind the
// factory builds sits out the blocks that meet its prepare instead of running into it; ThreadSanitizer sees to the
// rest. Each kind plays a held note over a tone while its rate moves between 44.1 and 48 kHz three times.
TEST (PrepareDuringPlayback, EveryKindSitsOutTheBlocksThatMeetItsPrepare)
{
    constexpr int host = 5;
    constexpr int blockSize = 128;

    for (const auto* kind : ConstructibleModuleKinds())
    {
        const auto name = juce::String::fromUTF8 (kind->names[0]);
        SCOPED_TRACE (name);
        GuitarModuleAPI api (host);
        SkelmorEngine engine;
        const LoadData state;
        const juce::PluginDescription none;
        juce::String error;
        auto processor = ConstructModuleKind (*kind, { api, engine, host, state, none }, name, error);
        ASSERT_NE (processor, nullptr) << error;
        processor->PrepareModule (44100, blockSize);

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        std::thread audio ([&]
        {
            AudioBlock block { AudioBlock::mono, blockSize };
            block.GetStereo();
            block.EightChannelPlane();
            block.GetMono();
            SkelmorFrame frame;
            double phase = 0.0;
            for (int32_t b = 0; ! stop.load(); ++b)
            {
                frame.Reset();
                frame.count = 1;
                auto& voice = frame.voices[0];
                voice.nid = 1;
                voice.key = 57;
                voice.age = b + 1;
                voice.string = 2;
                voice.inputPitch = 57.0f;
                voice.strike = b == 0 ? 100.0f : 0.0f;
                PushHistory (voice.pitch, voice.pitchHead, 57.0f);
                PushHistory (voice.pressure, voice.pressureHead, 80.0f);
                block.count = blockSize;
                block.layout = AudioBlock::mono;
                auto* mono = block.GetMono();
                for (int i = 0; i < blockSize; ++i, phase += 0.0314)
                    mono->samples[i] = 0.25f * (float) std::sin (phase);
                processor->RunSteps (block, &frame, nullptr);
                blocks.fetch_add (1);
            }
        });

        for (const int rate : { 48000, 44100, 48000 })
        {
            const int before = blocks.load();
            processor->Prepare (rate);
            while (blocks.load() < before + 3)
                std::this_thread::yield();
        }
        stop.store (true);
        audio.join();
        processor->Shutdown();
    }
}

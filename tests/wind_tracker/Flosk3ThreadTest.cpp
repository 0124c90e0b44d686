#include "modules/framework/AudioBlock.h"
#include "shell/engine/SkelmorEngine.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "tests/wind_tracker/WindPhrases.h"
#include "trackers/wind/Flosk3Module.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
    // The interface settings the analysis reads while the face writes them are atomics, as in the interface.
    class SharedSettingsAPI : public TavrelTestAPI
    {
    public:
        void SetStringTuning (int, int note) override { lowest.store (note); }
        int32_t GetStringTuning (int) override { return lowest.load(); }
        void SetInputGate (float v) override { gate.store (v); }
        float GetInputGate() override { return gate.load(); }

        std::atomic<int32_t> lowest { 40 };
        std::atomic<float> gate { 0.14f };
    };
}

// The worker analyses while the face draws, picks lowest notes and writes the gate: the reel's request, the gate,
// the input level, the gate level, the display's lowest frequency and the note summary cross between them.
TEST (Flosk3Threads, FaceAndWorkerMeet)
{
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (true);
    SharedSettingsAPI api;
    SkelmorEngine engine;
    auto module = std::make_unique<Flosk3Module> (api, engine);
    module->Prepare (false, 44100, 128);
    ASSERT_EQ (module->GetMode(), ThreadedSkelmorModule::workerMode);
    const auto tone = WindPhrases::Play (WindPhrases::Instrument::clarinet, { { { 50, 0.5 }, { 57, 0.5 } } }, 44100, 8, 0.0).mono;

    std::atomic<bool> running { true };
    std::thread face ([&] {
        FakeRenderLoop loop;
        module->renderLoop = &loop;
        for (int frame = 0; running.load(); ++frame)
        {
            loop.BeginFrame (240, 400, 1, true, 1.0f, 60.0f);
            module->Render (Sprite { 0.0f, 0.0f, 240.0f, 400.0f }, MouseState {}, loop);
            module->tuningSelector.DoAction (frame % 20);
            api.SetInputGate (0.1f + 0.01f * (float) (frame % 10));
            module->core.gateThreshold.exchange (api.GetInputGate());
            std::this_thread::yield();
        }
    });

    AudioBlock block (AudioBlock::none, 128);
    for (size_t first = 0; first + 128 <= tone.size(); first += 128)
    {
        block.SetChannelCount (1);
        block.count = 128;
        block.monoPlane->count = 128;
        std::copy (tone.begin() + (long) first, tone.begin() + (long) first + 128, block.monoPlane->samples);
        ASSERT_NE (module->Process (&block, nullptr, nullptr), nullptr);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    running.store (false);
    face.join();
    module.reset();
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (false);
}

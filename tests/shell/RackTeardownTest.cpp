// A plug-in deleted from its track while the threads of its modules still have work: the Neural Amp's worker with
// blocks left to run, a tracker analysing on its own thread. Each reads the rack's knobs through the module API until
// it ends, so it must end before the interface lets the player and the engine go; under ThreadSanitizer a thread
// that outlived them is a reported race, and a plain build may read a player already released.
#include "common/SkelmorQueue.h"
#include "modules/amps/nam/NAMModule.h"
#include "modules/framework/tracker/ThreadedSkelmorModule.h"
#include "shell/Ryn2AudioProcessor.h"
#include "shell/player/SkelmorPlayer.h"
#include "tests/shell/ExamplePatchPlayer.h"
#include "tools/offline_host/PatchState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
    constexpr double rate = 48000.0;
    // Eight engine blocks a callback: the amp keeps as many in flight.
    constexpr int hostBlock = 1024;
    constexpr int rounds = 4;

    template <typename Module>
    Module* FindModule (SkelmorPlayer& player)
    {
        for (int32_t slot = 0; slot < RackControl::slotCount; ++slot)
            if (auto* processor = dynamic_cast<ScriptedProcessor*> (player.GetSlotProcessor (slot).get()))
                if (auto* module = dynamic_cast<Module*> (processor->GetModule()))
                    return module;
        return nullptr;
    }

    // Each round: the example patch played live for a second (the audio side never waits for a module's thread),
    // the thread left with work, and the plug-in deleted at once, as a host deletes it. leaveWork answers whether the
    // thread runs as the patch has it.
    void TearDownWhileWorking (const char* patch, const std::function<bool (SkelmorPlayer&)>& leaveWork)
    {
        juce::String error;
        const auto chunk = PatchFileAsStateChunk (juce::File (QUORVANE_EXAMPLE_PATCHES).getChildFile (patch), error);
        ASSERT_FALSE (chunk.isEmpty()) << error;
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        for (int round = 0; round < rounds; ++round)
        {
            auto processor = std::make_unique<Ryn2AudioProcessor> (Ryn2AudioProcessor::variantMono);
            ASSERT_TRUE (LoadExamplePatch (*processor, chunk, false, rate, hostBlock)) << patch;
            for (int block = 0; block < (int) rate / hostBlock; ++block)
            {
                buffer.clear();
                for (int i = 0; i < hostBlock; ++i)
                    buffer.setSample (0, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0
                                                                      * (block * hostBlock + i) / rate)));
                midi.clear();
                processor->processBlock (buffer, midi);
            }
            ASSERT_TRUE (leaveWork (processor->GetPlayer())) << patch << ", round " << round;
            processor.reset();
        }
    }
}

TEST (RackTeardown, TheNeuralAmpsWorkerEndsBeforeTheRackItReadsGoes)
{
    // Blocks into all the room its queue has, as the audio side writes them: a worker that keeps up with a host's
    // callbacks would otherwise have nothing left to run, and one without a model reads no knobs.
    TearDownWhileWorking ("effects/neuralamp.patch", [] (SkelmorPlayer& player) {
        auto* amp = FindModule<NAMModule> (player);
        auto* queue = amp != nullptr ? static_cast<JuceSkelmorQueue*> (amp->queue.get()) : nullptr;
        // It has run the patch's model on the blocks played.
        if (queue == nullptr || amp->HasPendingState() || amp->threadCycles.load() == 0)
            return false;
        const float block[NAMModule::workerBlock] {};
        while (queue->GetInputFree() >= NAMModule::workerBlock * NAMModule::queueChannels)
            for (int channel = 0; channel < NAMModule::queueChannels; ++channel)
                queue->WriteInput (block, NAMModule::workerBlock);
        queue->SignalInput();
        return true;
    });
}

TEST (RackTeardown, ATrackersWorkerEndsBeforeTheRackItReadsGoes)
{
    // The bass tracker reads its gate and gain knobs on the thread that analyses.
    TearDownWhileWorking ("trackers/bolmar3.patch", [] (SkelmorPlayer& player) {
        const auto* tracker = FindModule<ThreadedSkelmorModule> (player);
        return tracker != nullptr && tracker->GetMode() == ThreadedSkelmorModule::workerMode;
    });
}

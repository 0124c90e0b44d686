// The slot step's sample guard: a sample that is not finite never reaches a module, and a module whose output turns
// non-finite is silenced and started over, so that one bad sample never silences the rack.
#include "shell/player/PluginManager.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    // Remembers what it heard, plays 0.5 everywhere, and on demand answers with a NaN in its output.
    class UnstableModule : public SkelmorModule
    {
    public:
        using SkelmorModule::SkelmorModule;

        // The count shows a start-over from outside: coming into the slot makes it 1, and each
        // start-over adds one.
        void Prepare (bool, int32_t, int32_t) override { ++prepares; }
        SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool*) override
        {
            ++blocks;
            auto& samples = audio->GetMono()->samples;
            // Copied before the fill below overwrites the input. The vector already holds 128
            // floats, so assigning 128 more needs no heap, which the tests' allocation counts rely
            // on.
            heard.assign (std::begin (samples), std::begin (samples) + 128);
            // Goes past the 128 frames in use to the end of the array, so a test can see whether
            // silencing clears all of it.
            std::fill (std::begin (samples), std::end (samples), 0.5f);
            if (blowUp)
                samples[40] = notANumber;
            return frame;
        }

        int prepares = 0;
        int blocks = 0;
        bool blowUp = false;
        std::vector<float> heard = std::vector<float> (128);
    };

    // One slot driven directly, without a player: Fill writes the input, Run plays one block, and
    // the output is left in the same mono plane for the test to read.
    struct GuardedSlot
    {
        GuardedSlot()
        {
            engine.processingSampleRate.store (48000);
            manager.engine = &engine;
            processor = std::make_shared<SlotProcessor> (api, 7);
            module = &processor->Adopt<UnstableModule>();
            manager.SetProcessor (processor);
            block.GetStereo();
            // Fill and the tests reach through monoPlane directly, so the mono plane has to be
            // obtained here first. The 128 frames match the length of heard.
            block.GetMono()->count = 128;
        }
        // Takes the processor out while the engine and the api are still alive.
        ~GuardedSlot() { manager.ExchangeProcessor (nullptr, false); }

        void Fill (std::initializer_list<std::pair<int, float>> bad)
        {
            block.layout = AudioBlock::mono;
            // 0.25 differs from the guard's 0 and the module's 0.5, so a sample's value tells
            // where it came from.
            std::fill (std::begin (block.monoPlane->samples), std::end (block.monoPlane->samples), 0.25f);
            for (const auto& [at, value] : bad)
                block.monoPlane->samples[at] = value;
        }

        void Run()
        {
            // Only the slot step runs inside this scope; Fill stays outside it.
            AudioThreadAllocations::ScopedAudioThread audioThread;
            manager.Process (block, nullptr, 48000, &frame);
        }

        // Declared before the manager and the processor, so it is destroyed after them; the
        // processor is built on a reference to it.
        FakeModuleAPI api;
        RecordingMother mother;
        SkelmorEngine engine;
        PluginManager manager;
        std::shared_ptr<SlotProcessor> processor;
        // The tests read the counts through this pointer, so a start-over has to prepare this same
        // object, not build another.
        UnstableModule* module = nullptr;
        AudioBlock block;
        SkelmorFrame frame;
    };

    bool AllFinite (const std::vector<float>& samples)
    {
        return std::all_of (samples.begin(), samples.end(), [] (float x) { return std::isfinite (x); });
    }
}

TEST (SampleGuard, NonFiniteInputBecomesZeroIsCountedAndToldOnce)
{
    GuardedSlot slot;
    const auto before = AudioThreadAllocations::Count();
    slot.Fill ({ { 3, notANumber }, { 7, infinity }, { 9, -infinity } });
    slot.Run();
    EXPECT_EQ (AudioThreadAllocations::Count(), before);
    EXPECT_EQ (slot.module->heard[3], 0.0f);
    EXPECT_EQ (slot.module->heard[7], 0.0f);
    EXPECT_EQ (slot.module->heard[9], 0.0f);
    // The sample between two bad ones keeps its value: the guard replaces single samples, not the
    // block.
    EXPECT_EQ (slot.module->heard[8], 0.25f);
    // Counts samples, not blocks: three bad ones in one block give 3, and the one in the next
    // block makes 4.
    EXPECT_EQ (slot.manager.nonFiniteInputs.load(), 3);

    EXPECT_TRUE (slot.manager.ServiceSampleGuard (&slot.mother));
    ASSERT_EQ (slot.mother.messages.size(), 1u);
    EXPECT_NE (slot.mother.messages[0].find ("not numbers (NaN or infinite)"), std::string::npos);

    slot.Fill ({ { 100, notANumber } });
    slot.Run();
    EXPECT_EQ (slot.manager.nonFiniteInputs.load(), 4);
    EXPECT_FALSE (slot.manager.ServiceSampleGuard (&slot.mother));
    EXPECT_EQ (slot.mother.messages.size(), 1u);
    // Nothing of this reached the module's own state: it was prepared once, when it came in.
    EXPECT_EQ (slot.module->prepares, 1);
}

TEST (SampleGuard, AModuleWhoseOutputTurnsNonFiniteIsSilencedAndStartedOver)
{
    GuardedSlot slot;
    slot.module->blowUp = true;
    const auto before = AudioThreadAllocations::Count();
    slot.Fill ({});
    slot.Run();
    auto* out = slot.block.monoPlane->samples;
    // One NaN at sample 40 costs the whole block: even the 0.5s beyond the 128 frames in use must
    // become 0.
    EXPECT_TRUE (std::all_of (out, out + 256, [] (float x) { return x == 0.0f; }));
    EXPECT_TRUE (slot.manager.resetRequested.load());

    // Until the message thread has started it over the module is not run, and its blocks stay silent.
    slot.Fill ({});
    slot.Run();
    EXPECT_EQ (slot.module->blocks, 1);
    EXPECT_TRUE (std::all_of (out, out + 256, [] (float x) { return x == 0.0f; }));
    EXPECT_EQ (AudioThreadAllocations::Count(), before);

    slot.module->blowUp = false;
    EXPECT_TRUE (slot.manager.ServiceSampleGuard (&slot.mother));
    EXPECT_EQ (slot.module->prepares, 2);
    EXPECT_FALSE (slot.manager.resetRequested.load());
    ASSERT_EQ (slot.mother.messages.size(), 1u);
    EXPECT_NE (slot.mother.messages[0].find ("it was started over"), std::string::npos);

    slot.Fill ({});
    slot.Run();
    EXPECT_EQ (slot.module->blocks, 2);
    EXPECT_EQ (out[0], 0.5f);

    // A second time it is started over again, without another message.
    slot.module->blowUp = true;
    // Played without a Fill, so the input is the finite 0.5 left by the last block and the failure
    // comes from the module alone.
    slot.Run();
    EXPECT_TRUE (slot.manager.ServiceSampleGuard (&slot.mother));
    EXPECT_EQ (slot.module->prepares, 3);
    EXPECT_EQ (slot.mother.messages.size(), 1u);
    // Two failing blocks; the silent one between them, in which the module did not run, added
    // nothing.
    EXPECT_EQ (slot.manager.nonFiniteOutputs.load(), 2);
}

TEST (SampleGuard, ThePlayerPumpStartsOverTheSlotsThatAskedForIt)
{
    RackFixture rack;
    rack.Install<TrackerModule> (1, 101);
    auto& module = rack.Install<UnstableModule> (2, 102);
    rack.SetChains ({ { 102 } });
    module.blowUp = true;
    rack.FillMono (0.1f);
    rack.Run();
    // Sample 10 comes before the NaN at 40, so silence here shows that the block was dropped from
    // its start.
    EXPECT_EQ (rack.output.left[10], 0.0f);
    EXPECT_TRUE (rack.player->GetPluginManager (2).resetRequested.load());

    module.blowUp = false;
    rack.player->ServiceSampleGuards();
    EXPECT_EQ (module.prepares, 2);
    rack.Run();
    EXPECT_EQ (rack.output.left[10], 0.5f);
    EXPECT_EQ (rack.mother.messages.size(), 1u);
}


TEST (SampleGuard, TheAudioThreadAndThePumpHandTheModuleToEachOtherWithoutALock)
{
    GuardedSlot slot;
    std::atomic<bool> done { false };
    std::atomic<int> nonFiniteOut { 0 };
    std::thread audio ([&] {
        for (int b = 0; b < 3000; ++b)
        {
            // Block 0 always fails, so at least one start-over is certain. Later failures, such as
            // at block 100, are skipped if a start-over is still pending, so the test can only ask
            // for more than one prepare, not an exact number.
            slot.module->blowUp = b % 100 == 0;
            slot.Fill ({ { 5, notANumber } });
            slot.Run();
            if (! AllFinite ({ slot.block.monoPlane->samples, slot.block.monoPlane->samples + 256 }))
                nonFiniteOut.fetch_add (1);
        }
        done.store (true);
    });
    while (! done.load())
    {
        slot.manager.ServiceSampleGuard (&slot.mother);
        std::this_thread::yield();
    }
    audio.join();
    // The last blocks may have asked for a start-over after the loop's final turn; this one serves
    // it before resetRequested is checked.
    slot.manager.ServiceSampleGuard (&slot.mother);
    EXPECT_EQ (nonFiniteOut.load(), 0);
    EXPECT_GT (slot.module->prepares, 1);
    EXPECT_FALSE (slot.manager.resetRequested.load());
    // One message for the bad inputs and one for the bad outputs, however often each occurred.
    EXPECT_EQ (slot.mother.messages.size(), 2u);
}

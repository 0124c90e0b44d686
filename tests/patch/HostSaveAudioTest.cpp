/*
 * Loads a patch that names a plug-in library, then lets one thread process blocks while the test's
 * own thread captures the patch again and again. The two share the player and three atomics: a
 * stop flag, a count of blocks and a count of those held up. The library must be in place and
 * listed before the patch loads, and the player prepared before the audio thread starts.
 */
#include "common/DataFolder.h"
#include "interface/TavrelInterfacePatch.h"
#include "shell/player/SkelmorPlayer.h"
#include "shell/player/SkelmorRackBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// A host that saves its project while audio runs: every block the audio thread asks for is processed, none is
// replaced by the silence the player renders when the rack is held.
TEST (HostSave, CaptureWhileAudioRunsNeverHoldsUpABlock)
{
    // Declared before the owner that uses it, so it is destroyed after it; the player is reached
    // through it below.
    const SkelmorRackBuilder builder;
    auto owner = std::make_unique<TavrelInterface> ("Tavrel", "Tavrel 3", "3.0",
                                                    (int) juce::AudioProcessor::wrapperType_VST3, 0, "test", builder);
    const auto library = juce::File (juce::String (ResolveDataFolder ("Plugins"))).getChildFile ("libtest.so");
    ASSERT_TRUE (juce::File (NIMBREL_LIBRARY).copyFileTo (library));
    juce::PluginDescription description;
    description.fileOrIdentifier = library.getFullPathName();
    description.pluginFormatName = "Nimbrel";
    owner->GetEngine().knownPluginLists[2].addType (description);

    const std::string text = "\"Live\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 5 : Chain\n   {\n   }\n"
                             "   host 6 : \"" + library.getFullPathName().toStdString() + "\"\n   {\n   }\n}";
    ByteBuffer bytes;
    AppendBytes (bytes, text.data(), (int32_t) text.size());
    juce::String error;
    ASSERT_TRUE (owner->LoadPatchData (bytes, false, {}, error));

    auto& rack = *builder.player;
    rack.Prepare (48000);
    rack.prepared.store (true);
    AudioBlock input;
    input.count = 128;
    input.GetMono()->count = 128;
    input.layout = AudioBlock::mono;
    StereoBuffer output;
    output.count = 128;
    const Processor2::ControlChanges none;

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> heldUp { 0 };
    std::thread audio ([&] {
        while (! stop.load())
        {
            // Only this thread calls Process, so a counter that has not moved across the call
            // means that this very block was not processed.
            const auto before = rack.GetBlockCounter();
            rack.Process (input, output, -1, none, nullptr, 0.0f, 0, 48000, -1, -1, -1);
            if (rack.GetBlockCounter() == before)
                heldUp.fetch_add (1);
            blocks.fetch_add (1);
            // The pause is far shorter than the 2.67 ms that 128 samples last at 48000, which
            // gives the captures many blocks to collide with.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    const int before = blocks.load();
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    int captures = 0;
    // Both counts must be reached, so ten quick captures go on until 50 blocks have run beside
    // them. The 20 second deadline ends the loop if audio stalls, and the check on the blocks then
    // fails.
    while ((captures < 10 || blocks.load() - before < 50) && juce::Time::getMillisecondCounter() < deadline)
    {
        const auto block = owner->CapturePatch();
        ASSERT_NE (block, nullptr);
        EXPECT_GT (block->getSize(), 0u);
        ++captures;
    }
    // Taken before the stop, so that blocks finished after the last capture hardly count.
    const int during = blocks.load() - before;
    stop.store (true);
    audio.join();

    EXPECT_GE (during, 50);
    EXPECT_EQ (heldUp.load(), 0);
}

/*
 * Creates hosted plug-ins through CreateVST with a fake plug-in format and checks the name they
 * show and the thread on which they die. Every fake instance counts its preparation, release and
 * deletion in the rig's log, which the tests read after pumping messages, because an instance must
 * be deleted on the message thread even when its owner lets go elsewhere.
 */
#include "common/DataFolder.h"
#include "modules/catalogue/CreateVST.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "tests/engine/FakePluginFormat.h"
#include "tests/patch/FakeModuleAPI.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
    struct Rig
    {
        // The format keeps counting in the log, which is declared before the engine and therefore
        // outlives it.
        Rig() { engine.pluginFormats.addFormat (new FakeFormat (instances, false)); }

        static juce::PluginDescription Listed()
        {
            juce::PluginDescription description;
            description.name = "Listed Name";
            description.pluginFormatName = "FakeFormat";
            description.fileOrIdentifier = "fake-id";
            return description;
        }

        InstanceLog instances;
        FakeModuleAPI api;
        SkelmorEngine engine;
    };
}

TEST (HostedInstantiation, APluginTakesItsInstancesNameAndASkinItsShownName)
{
    Rig rig;
    juce::String error;
    auto plain = CreateVST (rig.api, rig.engine, Rig::Listed(), LoadData {}, 5, error);
    ASSERT_NE (plain, nullptr) << error;
    EXPECT_EQ (plain->GetDisplayName(), "Fake Instance");

    const juce::File skins (juce::String (ResolveDataFolder ("Skins")));
    // The skin's text carries only the plug-in's identifier, so the matching description is put
    // into a known list before the skin is created.
    skins.getChildFile ("Box.txt").replaceWithText ("Box : \"fake-id\"");
    rig.engine.knownPluginLists[2].addType (Rig::Listed());
    juce::PluginDescription skin;
    skin.name = "Crunch Box";
    skin.pluginFormatName = "Skin";
    skin.fileOrIdentifier = "Skins/Box.txt";
    auto skinned = CreateVST (rig.api, rig.engine, skin, LoadData {}, 6, error);
    ASSERT_NE (skinned, nullptr) << error;
    EXPECT_EQ (skinned->GetDisplayName(), "Crunch Box");

    plain.reset();
    skinned.reset();
    // Two deletions are expected, one for each processor: the skin wraps an instance of its own.
    EXPECT_TRUE (PumpMessagesUntil ([&] { return rig.instances.deleted.load() == 2; }, 5000));
    EXPECT_EQ (rig.instances.released.load(), 2);
    EXPECT_EQ (rig.instances.deletedOffMessageThread.load(), 0);
}

TEST (HostedInstantiation, AWorkerStoppedAfterPreparationReleasesTheInstanceOnTheMessageThread)
{
    Rig rig;
    juce::String error;
    std::unique_ptr<VSTHostProcessor> processor;
    FakeWorker worker ([&] { processor = CreateVST (rig.api, rig.engine, Rig::Listed(), LoadData {}, 5, error); });
    // Set before the thread starts, so the stop request falls inside preparation: the instance
    // already exists, yet the caller gets none.
    rig.instances.onPrepare = [&worker] { worker.signalThreadShouldExit(); };
    worker.startThread();

    // Waits for the worker's end as well as the deletion, because the worker writes the processor
    // and error read below.
    EXPECT_TRUE (PumpMessagesUntil ([&] { return worker.finished.load() && rig.instances.deleted.load() == 1; }, 5000));
    EXPECT_EQ (processor, nullptr);
    EXPECT_EQ (error, "Plug-in loading was cancelled.");
    EXPECT_EQ (rig.instances.prepared.load(), 1);
    EXPECT_EQ (rig.instances.released.load(), 1);
    EXPECT_EQ (rig.instances.deletedOffMessageThread.load(), 0);
}

/*
 * Checks how the MIDI controller routing travels with a patch through a host save and restore.
 * PatchRig builds a VST3-flavoured TavrelInterface with a MIDI Control module in slot 32 and loads
 * a small patch named Live. Save produces a compressed archive, Entry reads one text out of it,
 * and Restore loads it back and pumps messages until the patch has landed. Routing comes from the
 * saved patch if it holds any, and otherwise from the preference file. After a restore the tests
 * look the module up again instead of keeping an earlier pointer.
 */
#include "common/DataFolder.h"
#include "state/FileLoading.h"
#include "interface/TavrelInterfacePatch.h"
#include "modules/midi/MIDIControlModule.h"
#include "modules/midi/MIDIControlSettings.h"
#include "tests/support/MessagePump.h"
#include "shell/player/SkelmorRackBuilder.h"

#include <gtest/gtest.h>

namespace
{
    using Routing = AbstractMIDIInputModule::InputRouting;

    struct PatchRig
    {
        PatchRig()
        {
            // Loading answers with an error text, so an empty string means success.
            EXPECT_TRUE (owner->LoadModuleIntoSlot (32, "MIDI Control", {}, false).isEmpty());
            const std::string text = "\"Live\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n}";
            ByteBuffer bytes;
            AppendBytes (bytes, text.data(), (int32_t) text.size());
            juce::String error;
            EXPECT_TRUE (owner->LoadPatchData (bytes, false, {}, error)) << error;
        }

        MIDIControlModule* Module() const
        {
            // An empty slot or a processor of another kind both end in null, which is why the
            // tests assert on Module() before they use it.
            auto* control = dynamic_cast<MIDIControlProcessor*> (owner->GetPlayer().GetSlotProcessor (32).get());
            return control != nullptr ? &control->GetControlModule() : nullptr;
        }

        // Needs a module in slot 32, since the lookup is not checked here. The shared pointer
        // keeps the returned snapshot alive even after a later routing replaces it.
        std::shared_ptr<const Routing> Published() const { return Module()->Input().GetPublishedRouting(); }

        ByteBuffer Save (bool withControllers)
        {
            ByteBuffer saved;
            EXPECT_TRUE (owner->SavePatch ("Live", saved, false, withControllers));
            return saved;
        }

        // The archive entry of a saved block, or "<none>".
        static std::string Entry (const ByteBuffer& saved, const std::string& name)
        {
            ByteBuffer image;
            // A failed expectation does not end the function, so the null check on the archive
            // below still matters.
            EXPECT_EQ (DecompressData (saved.data, saved.size, PackingZstd, image), "");
            std::unique_ptr<ArchiveFileTree> archive (ArchiveFileTree::FromBytes (image.data, image.size));
            auto* entry = archive != nullptr ? archive->GetChild (name) : nullptr;
            if (entry == nullptr || entry->GetData() == nullptr)
                return "<none>";
            // The text is copied out because the archive that owns the data is destroyed on
            // return.
            return std::string (entry->GetData()->View());
        }

        void Restore (const ByteBuffer& saved)
        {
            owner->LoadHostState (saved.data, saved.size, {});
            // Loading the state leaves work for the message thread. Reading the module before the
            // pending count is back to zero could still show the routing from before the restore.
            EXPECT_TRUE (PumpMessagesUntil ([this] { return owner->hostPatchPending.load() == 0; }, 10000));
        }

        std::unique_ptr<TavrelInterface> owner = std::make_unique<TavrelInterface> (
            "Tavrel", "Tavrel 3", "3.0", (int) juce::AudioProcessor::wrapperType_VST3, 0, "test",
            SkelmorRackBuilder {});
    };

    // The user's preference file of the plug-in build.
    void WritePreferences (const Routing& routing)
    {
        const auto file = DataFolderFile ("").getChildFile (MIDIControlPreferencePath (false));
        // The folder may not exist yet. A failed ASSERT leaves only this helper, and the calling
        // test runs on.
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (WriteMIDIControlSettings (routing, 14, 15)));
    }

    Routing DawOnChannel (int channel)
    {
        Routing routing;
        auto& entry = routing.devices[AbstractMIDIInputModule::hostPortName];
        entry.enabled = true;
        entry.channel = channel;
        entry.programChange = true;
        // A second device with nothing but its enabled flag set shows that more than the host
        // port's entry survives.
        routing.devices["Pedal Board"].enabled = true;
        return routing;
    }
}

TEST (MidiControlPatch, HostStateCarriesTheControllerRoutingButNotThePatchSteps)
{
    PatchRig rig;
    ASSERT_NE (rig.Module(), nullptr);
    rig.Module()->Input().SetRouting (DawOnChannel (3));
    rig.Module()->activeNextPatch.store (40);

    const auto saved = rig.Save (true);
    // The entry is named after the patch, so it has to agree with the name passed to SavePatch.
    const auto text = PatchRig::Entry (saved, "Live.midi-controllers.txt");
    ASSERT_NE (text, "<none>");
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the text begins with this header.
    EXPECT_EQ (text.rfind ("midicontrol : MIDI Control\n", 0), 0u) << text;
    EXPECT_EQ (text.find ("patch :"), std::string::npos) << text;
    EXPECT_EQ (PatchRig::Entry (rig.Save (false), "Live.midi-controllers.txt"), "<none>");

    // The running module and the user's preference file say something else; the restored patch wins.
    rig.Module()->Input().SetRouting (DawOnChannel (9));
    WritePreferences (DawOnChannel (9));

    rig.Restore (saved);
    ASSERT_NE (rig.Module(), nullptr);
    const auto routing = rig.Published();
    ASSERT_EQ (routing->devices.count (AbstractMIDIInputModule::hostPortName), 1u);
    const auto& daw = routing->devices.at (AbstractMIDIInputModule::hostPortName);
    // The saved patch says 3 while the module and the preference file both said 9, so the number
    // tells which source was used.
    EXPECT_EQ (daw.channel, 3);
    EXPECT_TRUE (daw.programChange);
    EXPECT_TRUE (routing->devices.at ("Pedal Board").enabled);
    // The patch-step controllers never travel with a patch.
    EXPECT_EQ (rig.Module()->activeNextPatch.load(), 40);
}

TEST (MidiControlPatch, APatchWithoutControllersTakesThePreferenceFile)
{
    PatchRig rig;
    ASSERT_NE (rig.Module(), nullptr);
    WritePreferences (DawOnChannel (5));
    const auto saved = rig.Save (false);

    // The running module's routing is emptied, so channel 5 after the restore can only have come
    // from the preference file.
    rig.Module()->Input().SetRouting ({});
    rig.Restore (saved);
    ASSERT_NE (rig.Module(), nullptr);
    const auto routing = rig.Published();
    ASSERT_EQ (routing->devices.count (AbstractMIDIInputModule::hostPortName), 1u);
    EXPECT_EQ (routing->devices.at (AbstractMIDIInputModule::hostPortName).channel, 5);
}

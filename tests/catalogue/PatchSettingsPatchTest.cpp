/*
 * Takes the start patch through a whole interface: load, save, unpack, parse and load back,
 * comparing which module sits in which slot after each stage. The one unpacked image serves both
 * the parse and the reload, so both judge the same bytes.
 */
#include "state/FileLoading.h"
#include "interface/TavrelInterfacePatch.h"
#include "modules/catalogue/PatchSettingsModule.h"
#include "state/ParsedPatch.h"
#include "shell/player/SkelmorRackBuilder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
    // Slots without a processor get no entry, so comparing two maps checks which slots are
    // occupied as well as the names in them.
    std::map<int, std::string> SlotModules (TavrelInterface& owner)
    {
        std::map<int, std::string> modules;
        for (int slot = 0; slot < RackControl::slotCount; ++slot)
            if (const auto processor = owner.GetPlayer().GetSlotProcessor (slot))
                modules[slot] = processor->GetName();
        return modules;
    }
}

// The factory builds the patch header, so the start patch can be saved, as the host's state is, and read back.
TEST (PatchSettingsPatch, StartPatchSavesParsesAndLoadsBackSlotForSlot)
{
    auto owner = std::make_unique<TavrelInterface> ("Tavrel", "Tavrel 3", "3.0",
                                                    (int) juce::AudioProcessor::wrapperType_VST3, 0, "test",
                                                    SkelmorRackBuilder {});
    juce::String error;
    ASSERT_TRUE (owner->LoadPatch ("TAVREL MINI", error)) << error;
    auto* settings = dynamic_cast<PatchSettingsProcessor*> (owner->GetPlayer().GetSlotProcessor (34).get());
    ASSERT_NE (settings, nullptr);
    // Set before the patch is saved, so that the file carries a tempo the test can recognise.
    settings->GetSettingsModule().tempoSelector.DoAction (96);
    const auto before = SlotModules (*owner);
    ASSERT_EQ (before.at (34), "Patch Settings");
    ASSERT_EQ (before.at (1), "Tavrel 3");

    const auto captured = owner->CapturePatch();
    ASSERT_NE (captured, nullptr);
    EXPECT_GT (captured->getSize(), 0u);

    ByteBuffer saved;
    ASSERT_TRUE (owner->SavePatch ("TAVREL MINI", saved, false, false));
    ASSERT_GT (saved.size, 0);
    ByteBuffer image;
    // The result is an error text, empty on success.
    ASSERT_EQ (DecompressData (saved.data, saved.size, PackingZstd, image), "");

    ParsedPatch parsed;
    parsed.archive.reset (ArchiveFileTree::FromBytes (image.data, image.size));
    ASSERT_TRUE (TavrelInterface::ParsePatch (parsed, nullptr, "/somewhere/Mini.patch", error)) << error;
    std::map<int, std::string> listed;
    for (const auto& entry : parsed.modules)
        listed[entry.slot] = entry.name;
    EXPECT_EQ (listed, before);

    // Moves the engine off 96, so the 96 expected after the reload can only come from the saved
    // patch.
    owner->GetEngine().tempo.store (120);
    ASSERT_TRUE (owner->LoadPatchData (image, true, "/somewhere/Mini.patch", error)) << error;
    EXPECT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (SlotModules (*owner), before);
    EXPECT_EQ (owner->GetEngine().tempo.load(), 96);
    EXPECT_EQ (owner->GetPatchRecord().state, 1);
}

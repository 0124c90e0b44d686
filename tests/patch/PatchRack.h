#pragma once

#include "interface/TavrelInterfacePatch.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "shell/player/SkelmorRackBuilder.h"
#include "state/ArchiveFileTree.h"
#include "state/FileLoading.h"
#include "state/PatchText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The plug-in's interface with its real rack, for tests that load and save patches the way the plug-in does.
inline std::unique_ptr<TavrelInterface> MakePatchInterface (const SkelmorRackBuilder& builder = {})
{
    auto owner = std::make_unique<TavrelInterface> ("Tavrel", "Tavrel 3", "3.0",
                                                    (int) juce::AudioProcessor::wrapperType_VST3, 0, "test", builder);
    owner->BuildCatalogue();
    return owner;
}

inline ByteBuffer PatchBytes (const std::string& text)
{
    ByteBuffer buffer;
    AppendBytes (buffer, text.data(), (int32_t) text.size());
    return buffer;
}

// A patch's module line with its state block: the given lines, each ending in a newline (none: an empty block).
inline std::string PatchEntry (int host, const std::string& name, const std::string& lines = {})
{
    std::string written;
    EXPECT_TRUE (FormatPatchModuleName (name, written)) << name;
    return "   host " + std::to_string (host) + " : " + written + "\n   {\n" + lines + "   }\n";
}

// The patch text inside a saved (packed) patch archive; empty when there is none.
inline std::string PatchTextOf (const ByteBuffer& saved)
{
    ByteBuffer image;
    if (! DecompressData (saved.data, saved.size, PackingZstd, image).empty())
        return {};
    std::unique_ptr<ArchiveFileTree> archive (ArchiveFileTree::FromBytes (image.data, image.size));
    std::vector<std::string> names;
    if (archive == nullptr || archive->ListFiles (names, false, ".patch") != 1)
        return {};
    return std::string (archive->GetChild (names[0])->GetData()->View());
}

// The patch text the rack saves under the given name.
inline std::string SavedPatchText (TavrelInterface& owner, const std::string& name = "Knobs")
{
    ByteBuffer saved;
    if (! owner.SavePatch (name, saved, false, false))
        return "(the save failed)";
    return PatchTextOf (saved);
}

// The slot a kind ends in after a patch put it at slot 6 of a chain at 5: the reader moves trackers, the mixer, the
// keyboard and the settings to fixed slots.
inline int SlotOfKind (TavrelInterface& owner, const juce::String& kind)
{
    if (kind == "Patch Settings")
        return 34;
    if (kind == "MIDI Control")
        return 32;
    if (kind == "Chain")
        return 5;
    for (int slot = 0; slot < RackControl::slotCount; ++slot)
        if (slot != 5 && slot != 34 && slot != 32 && owner.GetPlayer().GetSlotProcessor (slot) != nullptr)
            return slot;
    return -1;
}

// A processor without a module keeps its settings as parameters of its own, like a hosted plug-in.
inline bool HasModule (TavrelInterface& owner, int slot)
{
    return std::dynamic_pointer_cast<ModuleHostProcessor> (owner.GetPlayer().GetSlotProcessor (slot)) != nullptr;
}

// The patch that holds the kind as a user's patch does: the settings, a chain and the kind in the chain (the kinds
// that live elsewhere in their own places).
inline std::string PatchWithKind (const std::string& kind, const std::string& patchName = "Knobs")
{
    std::string text = "\"" + patchName + "\" : Patch\n{\n" + PatchEntry (34, "Patch Settings");
    const bool fixedElsewhere = kind == "Chain" || kind == "Patch Settings" || kind == "MIDI Control";
    text += PatchEntry (5, "Chain") + PatchEntry (6, fixedElsewhere ? "Gain" : kind);
    if (kind == "MIDI Control")
        text += PatchEntry (32, kind);
    return text + "}";
}

// The host's start-up puts the MIDI control module into its slot; a patch gives it its state there.
inline std::unique_ptr<TavrelInterface> MakePatchInterfaceFor (const juce::String& kind,
                                                               const SkelmorRackBuilder& builder = {})
{
    auto owner = MakePatchInterface (builder);
    if (kind == "MIDI Control")
        EXPECT_EQ (owner->LoadModuleIntoSlot (32, kind, {}, false), "");
    return owner;
}

// Loads the patch that holds the kind and answers its slot; -1, with why in failure, when it does not load.
inline int LoadKind (TavrelInterface& owner, const juce::String& kind, std::string& failure)
{
    const auto name = kind.toStdString();
    juce::String error;
    if (! owner.LoadPatchData (PatchBytes (PatchWithKind (name)), false, {}, error) || error.isNotEmpty())
    {
        failure = name + ": does not load: " + error.toStdString();
        return -1;
    }
    const int slot = SlotOfKind (owner, kind);
    if (slot < 0)
        failure = name + ": no slot holds it";
    return slot;
}

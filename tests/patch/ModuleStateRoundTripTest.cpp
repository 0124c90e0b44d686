#include "common/DataFolder.h"
#include "interface/TavrelInterfacePatch.h"
#include "modules/catalogue/ModuleKinds.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SlotSourceTable.h"
#include "modules/notes/ChordWheelProcessor.h"
#include "shell/player/SkelmorRackBuilder.h"
#include "state/ArchiveFileTree.h"
#include "state/FileLoading.h"
#include "state/HostStateChunk.h"
#include "state/PatchText.h"
#include "tests/patch/PatchRack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace
{
    constexpr int knobCount = 20;
    // The knob that follows a cable instead of taking a value.
    constexpr int cabledKnob = 5;

    struct Knob
    {
        int32_t kind = 0;
        float value = 0.0f;
        int cableHost = -1;
        int cableParameter = -1;

        // At the precision the knob form keeps.
        bool operator== (const Knob& other) const
        {
            return kind == other.kind && std::lround (100.0f * value) == std::lround (100.0f * other.value)
                && cableHost == other.cableHost && cableParameter == other.cableParameter;
        }
    };

    std::vector<Knob> KnobsOf (TavrelInterface& owner, int slot)
    {
        std::vector<Knob> knobs;
        if (! HasModule (owner, slot))
        {
            auto processor = owner.GetPlayer().GetSlotProcessor (slot);
            for (int i = 0; processor != nullptr && i < processor->GetNumParameters(); ++i)
                knobs.push_back ({ 0, (float) processor->GetParameter (i) });
            return knobs;
        }
        auto& api = owner.GetModuleAPI();
        const auto* sources = api.GetParameterSources (slot);
        for (int i = 0; sources != nullptr && i < knobCount; ++i)
        {
            Knob knob { sources[i].kind, StoredModulationValue (sources[i]) };
            api.GetCableSource (&sources[i], knob.cableHost, knob.cableParameter);
            knobs.push_back (knob);
        }
        return knobs;
    }

    std::string Describe (const std::vector<Knob>& knobs)
    {
        std::string text;
        for (size_t i = 0; i < knobs.size(); ++i)
            text += " " + std::to_string (i) + ":" + std::to_string (knobs[i].kind) + "/"
                  + juce::String (knobs[i].value, 3).toStdString()
                  + (knobs[i].cableHost >= 0 ? "<" + std::to_string (knobs[i].cableHost) + "." + std::to_string (knobs[i].cableParameter) : "");
        return text;
    }

    // A two-decimal value (exact in the saved form) away from where the knob stands.
    float MovedValue (float current, int index)
    {
        const float candidate = std::round (100.0f * (0.21f + 0.03f * (float) index)) / 100.0f;
        return std::abs (candidate - current) > 0.005f ? candidate : std::round (100.0f * (1.0f - candidate)) / 100.0f;
    }

    using Reopen = std::function<bool (TavrelInterface& from, TavrelInterface& into, std::string& error)>;

    bool ReopenText (TavrelInterface& from, TavrelInterface& into, std::string& error)
    {
        juce::String problems;
        const bool loaded = into.LoadPatchData (PatchBytes (SavedPatchText (from)), false, {}, problems);
        error = problems.toStdString();
        return loaded;
    }

    bool ReopenArchive (TavrelInterface& from, TavrelInterface& into, std::string& error)
    {
        ByteBuffer packed, image;
        if (! from.SavePatch ("Knobs", packed, false, false)
            || ! DecompressData (packed.data, packed.size, PackingZstd, image).empty())
            return false;
        juce::String problems;
        const bool loaded = into.LoadPatchData (image, true, "/patches/Knobs.patch", problems);
        error = problems.toStdString();
        return loaded;
    }

    bool ReopenHostChunk (TavrelInterface& from, TavrelInterface& into, std::string& error)
    {
        const auto block = from.CapturePatch();
        if (block == nullptr)
            return false;
        const auto chunk = HostStateChunk::Wrap (block->getData(), block->getSize());
        juce::String refusal;
        const auto body = HostStateChunk::Read (chunk.getData(), (int) chunk.getSize(), refusal);
        if (! body)
        {
            error = refusal.toStdString();
            return false;
        }
        into.LoadHostState (body->data, body->size, {});
        return into.hostPatchPending.load() == 0 && std::atomic_load (&into.capturedPatch) != nullptr;
    }
}

// Every kind the factory builds: every knob moved and one cabled, saved, reopened in a fresh instance through each
// of the three saved forms, keeps its knobs and writes the same patch again.
TEST (ModuleStateRoundTrip, EveryKindKeepsEveryKnobThroughEverySavedForm)
{
    const std::pair<const char*, Reopen> forms[] = { { "patch text", ReopenText },
                                                     { "patch archive", ReopenArchive },
                                                     { "host state chunk", ReopenHostChunk } };
    // The fast hexaphonic tracker keeps its settings in the preferences, not in the patch.
    const std::set<std::string> knobsInPreferences { "Tavrel 3 HEX FLASH" };
    // The looper's switches and recording inputs start from their defaults when a patch is loaded, unless cabled: a
    // reopened patch must not start recording or playing by itself.
    const std::map<std::string, std::set<size_t>> knobsAtDefaultsWhenLoaded { { "Looper", { 0, 1, 2, 3, 10, 11, 12, 13 } } };
    std::vector<std::string> failures;
    for (const auto& kind : BuildableModuleKindNames())
    {
        const auto name = kind.toStdString();
        const auto makeInterface = [&kind] { return MakePatchInterfaceFor (kind); };
        auto source = makeInterface();
        std::string failure;
        const int slot = LoadKind (*source, kind, failure);
        if (slot < 0)
        {
            failures.push_back (failure);
            continue;
        }

        auto& api = source->GetModuleAPI();
        if (! HasModule (*source, slot))
        {
            auto processor = source->GetPlayer().GetSlotProcessor (slot);
            for (int i = 0; i < processor->GetNumParameters(); ++i)
                processor->SetParameter (i, std::round (100.0 * (1.0 - processor->GetParameter (i))) / 100.0);
        }
        else if (auto* sources = api.GetParameterSources (slot))
        {
            for (int i = 0; i < knobCount; ++i)
                if (i != cabledKnob && sources[i].kind != ModulationSource::Controller
                    && sources[i].kind != ModulationSource::Cable)
                    api.SetParameterValue (slot, i, MovedValue (StoredModulationValue (sources[i]), i));
            const int cableFrom = slot == 34 ? 5 : 34;
            api.ConnectCable (cableFrom, 0, slot, cabledKnob);
        }
        const auto knobs = KnobsOf (*source, slot);
        const auto saved = SavedPatchText (*source);

        for (const auto& [form, reopen] : forms)
        {
            auto target = makeInterface();
            std::string problems;
            if (! reopen (*source, *target, problems) || ! problems.empty())
            {
                failures.push_back (name + " (" + form + "): does not reopen: " + problems);
                continue;
            }
            const auto restored = KnobsOf (*target, SlotOfKind (*target, kind));
            auto expected = knobs;
            if (const auto reset = knobsAtDefaultsWhenLoaded.find (name); reset != knobsAtDefaultsWhenLoaded.end())
                for (const size_t index : reset->second)
                    if (index < expected.size() && index < restored.size()
                        && expected[index].kind != ModulationSource::Cable)
                        expected[index] = restored[index];
            if (restored != expected && ! knobsInPreferences.contains (name))
                failures.push_back (name + " (" + form + "): knobs" + Describe (restored) + "\n    instead of"
                                    + Describe (knobs) + "\n" + saved);
            if (const auto again = SavedPatchText (*target); again != saved)
                failures.push_back (name + " (" + form + "): saves\n" + again + "\n    instead of\n" + saved);
        }
    }
    std::string report;
    for (const auto& failure : failures)
        report += failure + "\n";
    EXPECT_TRUE (failures.empty()) << report;
}

namespace
{
    // The module's own entry of a saved patch text, from its host line to the next module's.
    std::string ModuleEntry (const std::string& patch, int slot)
    {
        const auto start = patch.find ("\n   host " + std::to_string (slot) + " : ");
        if (start == std::string::npos)
            return {};
        return patch.substr (start + 1, patch.find ("\n   host ", start + 1) - start);
    }
}

// A cable decides what a knob does, and a loaded patch connects it again: what the knob's number says is left aside
// then. So a module saves the same whatever its cabled knobs follow at the moment; a rack whose modulator moves
// would otherwise never be as it was saved. Every kind the factory builds, every knob cabled to one driver that is
// turned between two saves, each after the module was set up anew.
TEST (ModuleStateRoundTrip, EveryKindSavesTheSameWhereverItsCabledKnobsStand)
{
    std::vector<std::string> failures;
    for (const auto& kind : BuildableModuleKindNames())
    {
        auto owner = MakePatchInterfaceFor (kind);
        std::string failure;
        const int slot = LoadKind (*owner, kind, failure);
        if (slot < 0)
        {
            failures.push_back (failure);
            continue;
        }
        if (! HasModule (*owner, slot))
            continue;
        auto& api = owner->GetModuleAPI();
        const int driver = slot == 34 ? 5 : 34;
        const auto* sources = api.GetParameterSources (slot);
        ASSERT_NE (sources, nullptr) << kind;
        int cabled = 0;
        for (int i = 0; i < SlotSourceTable::sourceCount; ++i)
            if (sources[i].kind != ModulationSource::Controller && sources[i].kind != ModulationSource::Cable)
                cabled += api.ConnectCable (driver, 0, slot, i) ? 1 : 0;
        if (cabled == 0)
        {
            failures.push_back (kind.toStdString() + ": no knob takes a cable");
            continue;
        }
        std::string saved[2];
        for (int turn = 0; turn < 2; ++turn)
        {
            api.SetParameterValue (driver, 0, turn == 0 ? 0.2f : 0.8f);
            // As a load or a new rate sets the module up, with the knobs as they stand.
            owner->GetPlayer().GetSlotProcessor (slot)->PrepareModule (turn == 0 ? 44100 : 48000, 128);
            saved[turn] = ModuleEntry (SavedPatchText (*owner), slot);
        }
        if (saved[0] != saved[1])
            failures.push_back (kind.toStdString() + ": saves\n" + saved[1] + "    where it saved\n" + saved[0]);
    }
    std::string report;
    for (const auto& failure : failures)
        report += failure + "\n";
    EXPECT_TRUE (failures.empty()) << report;
}

namespace
{
    // Patch Settings, a chain and the given module as slot 6 of the chain.
    std::unique_ptr<TavrelInterface> RackWith (const std::string& module, const std::string& state = {})
    {
        auto owner = MakePatchInterface();
        std::string entry = PatchEntry (6, module);
        entry.insert (entry.find ("   }\n"), state);
        const std::string text = "\"Session\" : Patch\n{\n" + PatchEntry (34, "Patch Settings") + PatchEntry (5, "Chain") + entry + "}";
        // A patch of the user's own, as one lying in the patches folder is.
        const auto path = juce::File (juce::String (owner->GetModuleAPI().CreateResourceLocation ("patches", true)->GetPath()))
                              .getChildFile ("Session.patch").getFullPathName();
        juce::String error;
        EXPECT_TRUE (owner->LoadPatchData (PatchBytes (text), false, path, error)) << error;
        EXPECT_TRUE (error.isEmpty()) << error;
        return owner;
    }

    std::string TextOfBlock (const juce::MemoryBlock& block)
    {
        ByteBuffer bytes;
        AppendBytes (bytes, block.getData(), (int32_t) block.getSize());
        return PatchTextOf (bytes);
    }

    bool Logged (TavrelInterface& owner, const juce::String& text)
    {
        for (const auto& entry : owner.GetMessageList())
            if (entry.text.contains (text))
                return true;
        return false;
    }

    // Puts a processor into the rack's chain as its last member.
    void AddToChain (TavrelInterface& owner, int slot)
    {
        auto& rack = owner.GetPlayer();
        auto root = rack.GetLayoutRoot();
        auto& chain = root.children.back();
        PlaceSlotInLayout (chain, (int) chain.children.size(), rack, slot);
        rack.SetLayout (root);
    }
}

// A module added after the host last saved is in the next state the host gets, and comes back from it.
TEST (HostSession, AModuleAddedToTheRackIsInTheNextState)
{
    auto owner = RackWith ("Gain");
    const auto before = owner->CapturePatch();
    ASSERT_NE (before, nullptr);

    ASSERT_EQ (owner->LoadModuleIntoSlot (7, "Chord Wheel", {}, false), "");
    auto wheel = std::dynamic_pointer_cast<ChordWheelProcessor> (owner->GetPlayer().GetSlotProcessor (7));
    ASSERT_NE (wheel, nullptr);
    wheel->SetParameter (0, 3.0 / 11.0);
    wheel->SetParameter (1, 1.0);
    AddToChain (*owner, 7);

    const auto after = owner->CapturePatch();
    ASSERT_NE (after, nullptr);
    EXPECT_NE (*after, *before);
    EXPECT_NE (TextOfBlock (*after).find ("   host 7 : Chord Wheel\n   {\n      root : 3"), std::string::npos)
        << TextOfBlock (*after);

    auto reopened = MakePatchInterface();
    reopened->LoadHostState (after->getData(), (int) after->getSize(), {});
    auto restored = std::dynamic_pointer_cast<ChordWheelProcessor> (reopened->GetPlayer().GetSlotProcessor (7));
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->Root(), 3);
    EXPECT_EQ (restored->Mode(), 1);
}

// A save that fails leaves the host the state it had, and the log says that state is stale; a module that cannot
// save its settings is written without them, and the log names it.
TEST (HostSession, AFailedSaveIsLoggedAndAnUnsaveableModuleDoesNotFailTheSave)
{
    auto owner = RackWith ("Gain");
    auto& rack = owner->GetPlayer();
    rack.SetSlotProcessor (8, ModuleHostProcessor::OpenNimbrelModule (owner->GetModuleAPI(), "Broken", nullptr, 8, nullptr));
    rack.GetSlotInfo (8).hostId.store (99999);
    AddToChain (*owner, 8);

    const auto saved = owner->CapturePatch();
    ASSERT_NE (saved, nullptr);
    EXPECT_NE (TextOfBlock (*saved).find ("   host 8 : Broken\n   {\n   }\n"), std::string::npos) << TextOfBlock (*saved);
    EXPECT_TRUE (Logged (*owner, "The patch could not take the current settings of Broken (host 8), which is saved "
                                 "without its settings."));

    // Without its patch settings the rack cannot be written at all.
    rack.ClearSlot (34, true);
    EXPECT_EQ (owner->CapturePatch(), saved);
    EXPECT_TRUE (Logged (*owner, "Could not save the current patch for the host: a part of the rack could not be written. "
                                 "The host keeps the state saved before, which is stale."));
}

// A cabinet or reverb whose file is gone keeps the user's path, says so, and passes the audio unchanged.
TEST (MissingFile, TheModuleKeepsThePathWarnsAndPassesTheAudio)
{
    for (const std::string kind : { "Cabinet", "Reverb" })
    {
        const std::string path = "/nonexistent/q1/" + kind + " room.wav";
        auto owner = RackWith (kind, "      file : \"" + path + "\"\n");
        const auto processor = std::dynamic_pointer_cast<ModuleHostProcessor> (owner->GetPlayer().GetSlotProcessor (6));
        ASSERT_NE (processor, nullptr) << kind;
        auto* module = dynamic_cast<FileBasedSkelmorModule*> (processor->GetModule());
        ASSERT_NE (module, nullptr) << kind;
        EXPECT_EQ (module->currentPath.toStdString(), path) << kind;
        EXPECT_FALSE (module->FileExists()) << kind;
        EXPECT_EQ (owner->GetModuleAPI().TakeMessage(), kind + " (host 6): The file " + path + " is missing.") << kind;
        EXPECT_NE (SavedPatchText (*owner).find ("file : \"" + path + "\""), std::string::npos) << kind << SavedPatchText (*owner);

        module->Prepare (false, 48000, 128);
        AudioBlock block;
        block.layout = AudioBlock::stereo;
        block.count = 128;
        auto* stereo = block.GetStereo();
        stereo->count = 128;
        for (int i = 0; i < 128; ++i)
        {
            stereo->left[i] = std::sin (0.1f * (float) i);
            stereo->right[i] = std::cos (0.07f * (float) i);
        }
        const StereoBuffer dry = *stereo;
        SkelmorFrame frame;
        for (int b = 0; b < 4; ++b)
            module->Process (&block, &frame, nullptr);
        for (int i = 0; i < 128; ++i)
        {
            ASSERT_EQ (stereo->left[i], dry.left[i]) << kind << " sample " << i;
            ASSERT_EQ (stereo->right[i], dry.right[i]) << kind << " sample " << i;
        }
    }
}

// A module whose library is gone since the patch was saved goes into the next save as the patch had it.
TEST (HostSession, AModuleWithoutItsLibraryIsSavedAsThePatchHadIt)
{
    const auto library = juce::File (juce::String (ResolveDataFolder ("Plugins"))).getChildFile ("libgone.so");
    juce::PluginDescription description;
    description.name = "Gone Library";
    description.fileOrIdentifier = library.getFullPathName();
    description.pluginFormatName = "Nimbrel";
    library.getSiblingFile ("VST3_GoneLibrary.txt").replaceWithText (description.createXml()->toString());

    const std::string entry = "   host 6 : \"" + library.getFullPathName().toStdString()
                            + "\"\n   {\n      knob : 0.37\n      inner : { a : 1 }\n   }\n";
    auto owner = MakePatchInterface();
    const std::string text = "\"Gone\" : Patch\n{\n" + PatchEntry (34, "Patch Settings") + PatchEntry (5, "Chain") + entry + "}";
    juce::String error;
    ASSERT_TRUE (owner->LoadPatchData (PatchBytes (text), false, {}, error)) << error;
    const auto host = std::dynamic_pointer_cast<ModuleHostProcessor> (owner->GetPlayer().GetSlotProcessor (6));
    ASSERT_NE (host, nullptr);
    ASSERT_EQ (host->GetModule(), nullptr);

    EXPECT_NE (SavedPatchText (*owner).find (entry), std::string::npos) << SavedPatchText (*owner);
    EXPECT_TRUE (Logged (*owner, "which is saved as the patch had it."));
    library.getSiblingFile ("VST3_GoneLibrary.txt").deleteFile();
}

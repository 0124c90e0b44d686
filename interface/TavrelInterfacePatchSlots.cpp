/*
 * Builds modules from their names and puts them into rack slots. LoadModuleIntoSlot clears the
 * slot's info, CreateModuleFromName works out from the name what to create and fills that info,
 * and the finished processor is then set into the slot. ResetPatch empties the rack and can load
 * the default modules, while ReloadModule rebuilds one module from its own saved state and leaves
 * the others alone. Each new module gets a new host id, so a layout has to be built or corrected
 * after its modules are loaded.
 */
#include "interface/TavrelInterfacePatch.h"

#include "common/Utf8Text.h"
#include "modules/catalogue/CreateVST.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "state/ParsedPatch.h"
#include "state/PatchText.h"
#include "state/TextTree.h"

#include <cstdlib>

namespace
{
    // Host ids are unique for the life of the process and never 0.
    std::atomic<int32_t> hostIdCounter { 3333 };

    // A state text parsed as one block into node; false (node untouched) when it does not parse.
    bool ParseStateText (const juce::String& text, TextTreeNode& node)
    {
        const auto bytes = text.toStdString();
        TextTreeParser parser (bytes.data(), (int32_t) bytes.size(), nullptr);
        return parser.ParseBlock (&node, nullptr) && ! parser.error;
    }

    juce::String Quoted (const juce::String& text)
    {
        return "\"" + text + "\"";
    }

    // What a module name splits into: the part to look up, and settings text that stays empty when
    // the name carries none.
    struct NameRequest
    {
        juce::String path;
        juce::String stateText;
    };

    // Handles names that carry settings. "Keys.sfz/Soft" has ".sfz/" at 4, so the path is
    // "Keys.sfz" and the text from 9 on, "Soft", becomes the group of layer0.
    NameRequest SplitName (const juce::String& name)
    {
        for (const auto& [folderPart, extension] : { std::pair { ".exs/", ".exs" }, std::pair { ".sfz/", ".sfz" } })
            if (const int at = name.indexOfIgnoreCase (folderPart); at >= 0)
                return { name.substring (0, at) + extension,
                         "{ layer0 : { group : " + Quoted (name.substring (at + 5)) + " } }" };

        // Splits at the first brace: "Reverb { mix : 1 }" gives "Reverb" and "{ mix : 1 }". A name
        // with a brace but no space before it is kept whole.
        if (name.endsWith ("}") && name.contains (" {"))
        {
            const int brace = name.indexOfChar ('{');
            return { name.substring (0, brace).trim(), name.substring (brace).trim() };
        }
        return { name, {} };
    }
}

namespace
{
    // A file the new module was refused or could not play is said once, naming the module.
    void ReportFileProblem (TavrelInterface& owner, VSTHostProcessor* processor, int slot)
    {
        // Both casts may give null, for a processor or module of another kind; there is then
        // nothing to report.
        const auto* host = dynamic_cast<ModuleHostProcessor*> (processor);
        auto* module = host != nullptr ? dynamic_cast<FileBasedSkelmorModule*> (host->GetModule()) : nullptr;
        if (module == nullptr)
            return;
        if (const auto problem = module->TakeFileProblem(); ! problem.empty())
            owner.ShowStatus (TextFromUtf8 (processor->GetName() + " (host " + std::to_string (slot) + "): " + problem));
    }
}

// Returns an error text, or an empty string on success. An empty string with a null processor is
// possible too, as for an empty name, so callers test both.
juce::String CreateModuleFromName (TavrelInterface& owner, int slot, const juce::String& name, const LoadData& given,
                                   SlotInfo& slotInfo, std::shared_ptr<VSTHostProcessor>& processor)
{
    const auto request = SplitName (name);
    const auto& path = request.path;

    // Settings in the name count only when the caller gave no state. The generated block is a
    // local that state points into, so it has to live until the module has been created.
    LoadData state = given;
    TextTreeNode generatedBlock ('b');
    if (request.stateText.isNotEmpty() && state.state == nullptr && ParseStateText (request.stateText, generatedBlock))
        state.state = &generatedBlock;

    if (path.isEmpty())
        return {};

    auto& api = owner.GetModuleAPI();
    auto& engine = owner.GetEngine();
    bool instrumentMatch = false;
    bool audioMatch = false;
    juce::PluginDescription description;
    // create reads through this pointer, which lets the prefixed names below swap in their own
    // settings without a second creation path.
    const LoadData* creationState = &state;
    // Copied after the name's settings were put in, so it starts with the same state and
    // resources.
    LoadData resourceState = state;
    TextTreeNode resourceBlock ('b');
    juce::String error;

    // Reads description and creationState by reference, so both must be set before the call. On an
    // error the busy flag is cleared here; on success it is cleared near the end, once the slot's
    // info is filled.
    const auto create = [&] (bool markCreating)
    {
        if (markCreating)
            slotInfo.busy.store (true);
        error = CreateSharedProcessor (api, engine, description, processor, *creationState, slot);
        if (error.isNotEmpty())
            slotInfo.busy.store (false);
        else
            ReportFileProblem (owner, processor.get(), slot);
        return error.isEmpty();
    };

    // Lookups write here and not into description, so a lookup whose result is not used leaves no
    // trace in what is created.
    juce::PluginDescription found;
    // Order matters in this chain: sample file endings are tested before any lookup, so such a
    // name is taken as a file even if a plugin is listed under it.
    if (path.endsWithIgnoreCase (".opensampler") || path.endsWithIgnoreCase (".sfz") || path.endsWithIgnoreCase (".exs"))
    {
        description.pluginFormatName = "SFZ";
        description.fileOrIdentifier = path;
        description.isInstrument = true;
        if (! create (true))
            return error;
    }
    else if (path.endsWithIgnoreCase (".stereo"))
    {
        description.pluginFormatName = "ROAM";
        description.fileOrIdentifier = path;
        if (! create (true))
            return error;
    }
    else if (engine.FindPluginDescription (4, path, found) && found.pluginFormatName == "Mod")
    {
        description = found;
        if (! create (false))
            return error;
    }
    else if (engine.FindPluginDescription (2, path, found) && found.pluginFormatName == "Skin")
    {
        description = found;
        if (! create (false))
            return error;
        slotInfo.prepareOnMessageThread = 1;
    }
    else if (const auto prefix = [&]() -> juce::String {
                 // The test is case-sensitive and needs the colon, so plain "Reverb" passes on to
                 // the lookups further down.
                 for (const char* p : { "Backing:", "Reverb:", "Cabinet:", "Tuning:", "Lua:" })
                     if (path.startsWith (p))
                         return p;
                 return {};
             }();
             prefix.isNotEmpty())
    {
        const auto file = path.substring (prefix.length());
        if (prefix == "Lua:")
        {
            description.pluginFormatName = "Lua";
            description.fileOrIdentifier = file;
        }
        else
        {
            // Only a backing track insists on a file; the other prefixes go on with an empty one.
            if (prefix == "Backing:" && file.isEmpty())
                return "Backing track loading with no file!";
            description.pluginFormatName = "Built-in";
            description.fileOrIdentifier = prefix == "Backing:" ? "Backing Track"
                                         : prefix == "Reverb:"  ? "Reverb"
                                         : prefix == "Cabinet:" ? "Cabinet"
                                                                : "Retuning";
            // Builds the settings the module will read: "Reverb:hall.wav" becomes { file :
            // "hall.wav" }. A backing track also gets its folder, "/music" for "/music/a.wav", or
            // an empty one for a relative path.
            juce::String generated = "{ file : " + Quoted (file);
            if (prefix == "Backing:")
                generated << "\n folder : "
                          << Quoted (juce::File::isAbsolutePath (file) ? juce::File (file).getParentDirectory().getFullPathName()
                                                                      : juce::String())
                          << "}";
            else
                generated << " }";
            // The generated block replaces the state given by the caller but keeps its resources;
            // if it does not parse, the given state stays in use.
            if (ParseStateText (generated, resourceBlock))
                resourceState.state = &resourceBlock;
            creationState = &resourceState;
        }
        if (! create (false))
            return error;
        // Keeps the prefixed name, so the display name is not filled in below.
        slotInfo.name = path.toStdString();
    }
    else if (const auto numeric = [&]() -> bool {
                 if (! path.endsWith (")"))
                     return false;
                 const auto inside = path.fromFirstOccurrenceOf ("(", false, false).dropLastCharacters (1);
                 if (inside.isEmpty() || ! inside.containsOnly ("0123456789_"))
                     return false;
                 // "Echo (12_34)" gives 12 and 34, the name "Echo" and the identifier "12_34".
                 // Without an underscore, as in "Echo (12)", the second number reads as 0 and the
                 // name falls through to the general lookups.
                 const auto a = inside.upToFirstOccurrenceOf ("_", false, false).getLargeIntValue();
                 const auto b = inside.fromFirstOccurrenceOf ("_", false, false).getLargeIntValue();
                 if (a == 0 || b == 0)
                     return false;
                 description.name = path.upToFirstOccurrenceOf (" (", false, false);
                 description.pluginFormatName = "Built-in";
                 description.fileOrIdentifier = juce::String (a) + "_" + juce::String (b);
                 return true;
             }();
             numeric)
    {
        if (! create (true))
            return error;
        slotInfo.name = description.name.toStdString();
    }
    else
    {
        // The first lookup that succeeds decides, so the order of these tests is part of how a
        // name is understood. A name that none of them knows is passed on as the identifier
        // itself, and creation then settles whether it can be used.
        if (engine.FindPluginDescription (6, path, found))
            description = found;
        else if (path == "Wexbow")
            description.fileOrIdentifier = path;
        else if (engine.FindPluginDescription (3, path, found))
        {
            description = found;
            // The entry is used for its other fields, while the identifier stays the name that was
            // asked for.
            description.fileOrIdentifier = path;
        }
        else if (engine.FindPluginDescription (4, path, found))
        {
            description = found;
            if (engine.FindPluginDescription (2, path, found))
            {
                // A name known to both lookups takes the second entry and counts as an audio
                // match; known to the first alone, it does not.
                description = found;
                audioMatch = true;
            }
        }
        else if (engine.FindPluginDescription (1, path, found))
        {
            description = found;
            instrumentMatch = audioMatch = true;
        }
        else if (engine.FindPluginDescription (2, path, found))
        {
            description = found;
            audioMatch = true;
        }
        else if (engine.FindPluginDescription (0, path, found))
            description = found;
        else
            description.fileOrIdentifier = path;

        if (! create (true))
            return error;
        const auto& format = description.pluginFormatName;
        // Set outright to 1 or 0, so nothing from before survives; the names listed near the end
        // can still raise it to 1.
        slotInfo.optionA = instrumentMatch || path == "MIDI Output" || format == "SFZ" ? 1 : 0;
        if (format == "AudioUnit" || format == "VST" || format == "VST3")
            slotInfo.prepareOnMessageThread = 1;
        // The built-in names and prefixes here are held back from optionB although their lookup
        // matched.
        if (audioMatch && path != "MIDI Output" && path != "Mixer" && path != "Reverb"
            && ! path.startsWith ("MDA ") && ! path.startsWith ("JX10") && ! path.startsWith ("DX10"))
            slotInfo.optionB = 1;
    }

    if (processor != nullptr)
    {
        // fetch_add returns the value before the increase, so the first module gets 3333 and the
        // next 3334. The id is given only to a module that was really created.
        slotInfo.hostId.store (hostIdCounter.fetch_add (1));
        slotInfo.slotIndex.store (slot);
        slotInfo.panelSize = processor->GetPanelSize (slot, 4);
        // A name set by one of the branches above wins over the processor's own.
        if (slotInfo.name.empty())
            slotInfo.name = processor->GetDisplayName();
        slotInfo.busy.store (false);
        if (path == "Test Synth" || path == "MIDI Output" || path.startsWith ("JX10") || path.startsWith ("DX10")
            || path.startsWith ("MDA E-Piano") || path.startsWith ("MDA Piano"))
            slotInfo.optionA = 1;
    }
    else
    {
        // Clear would wipe optionA with the rest, so it is carried over when no module came of the
        // name.
        const auto keep = slotInfo.optionA;
        slotInfo.Clear();
        slotInfo.optionA = keep;
    }
    return {};
}

// Loads a module by name into a slot. On an error the slot's info has already been cleared and no
// new processor is set. Callers here that load during a patch change or reload hold the rack
// through a RackEditSection.
juce::String TavrelInterface::LoadModuleIntoSlot (int slot, const juce::String& name, const LoadData& state,
                                                  bool resetSources)
{
    if (slot < 0 || slot >= RackControl::slotCount)
        return "No host";
    // This name is accepted without an error and leaves the slot exactly as it was.
    if (name == "MPE Guitar")
        return {};

    auto& rack = GetPlayer();
    // An empty name is the way to empty a slot: it is cleared here, and nothing is created below.
    if (resetSources || name.isEmpty())
        rack.ClearSlot (slot, resetSources);

    auto& info = rack.GetSlotInfo (slot);
    info.Clear();

    std::shared_ptr<VSTHostProcessor> processor;
    const auto error = CreateModuleFromName (*this, slot, name, state, info, processor);
    // The processor goes in last, after its info has been filled.
    if (error.isEmpty() && processor != nullptr)
        rack.SetSlotProcessor (slot, std::move (processor));
    return error;
}

// Rebuilds one module in place, for example to free and take again what it holds. hostId is the id
// the module had when the reload was asked for. An empty result means success or that there was
// nothing to reload; otherwise it is a text for the user.
juce::String TavrelInterface::ReloadModule (int slot, int32_t hostId)
{
    if (slot <= 0 || slot >= RackControl::slotCount || slot == 32 || hostId == 0)
        return {};
    auto& rack = GetPlayer();
    const RackEditSection edit (rack);
    const auto processor = rack.GetSlotProcessor (slot);
    // Another patch, or another module in the slot, since the reload was asked for.
    if (processor == nullptr || rack.GetSlotInfo (slot).hostId.load() != hostId)
        return {};
    // A file its patch was not allowed to name stays refused: built again from its state alone, the module would take
    // it.
    if (const auto* host = dynamic_cast<ModuleHostProcessor*> (processor.get()))
        if (const auto* module = dynamic_cast<const FileBasedSkelmorModule*> (host->GetModule());
            module != nullptr && module->FileRefused())
            return {};

    const std::string name = processor->GetName();
    const auto problem = [&] (const juce::String& why) { return TextFromUtf8 (name) + " (host " + juce::String (slot) + "): " + why; };

    // The module is built again from what it would write into a patch, with the resources it would put beside it,
    // as loading that patch builds it; the rest of the rack, its unsaved changes included, stays as it is.
    auto resources = std::make_shared<ArchiveFileTree>();
    // Kept to the end, since it serves twice: parsed to build the new module, and written out as
    // kept text if that fails.
    ByteBuffer saved;
    bool wrote = false;
    try
    {
        wrote = processor->SaveState (saved, resources.get(), false);
    }
    catch (...)
    {
        wrote = false;
    }
    int32_t depth = 1;
    const std::string block = "{\n" + FormatIndentedText (saved, depth) + "}\n";
    // The nodes belong to this pool, so it must outlive the LoadModuleIntoSlot call that reads
    // them.
    TextTreePool pool;
    TextTreeParser parser (block.data(), (int32_t) block.size(), &pool);
    auto* state = pool.NewNode ('b');
    // The last point at which the old module can still be kept: once the slot is cleared below, a
    // failure leaves it without a live module.
    if (! wrote || ! parser.ParseBlock (state, HasRawProgramLine (name) ? "program" : nullptr) || parser.error)
        return problem ("its settings could not be written, so it stays as it was.");

    // The old module goes first: what it holds (a server's port, a worker) is free for the new one.
    rack.ClearSlot (slot, false);
    const auto error = LoadModuleIntoSlot (slot, TextFromUtf8 (name), LoadData { state, resources.get() }, false);

    // The layout names the module by its host id, which the new module has anew.
    const int32_t rebuilt = rack.GetSlotInfo (slot).hostId.load();
    // Edited as a copy and set as a whole at the end, so the rack's own layout is not changed
    // piece by piece. The const_cast is sound because the copy itself is not const.
    RackLayoutNode layout = rack.GetLayoutRoot();
    if (auto* node = const_cast<RackLayoutNode*> (layout.FindByHostId (hostId)))
    {
        node->hostId = rebuilt;
        // When no module came, the node names the slot instead, and WriteRackLayout then writes
        // the kept text stored below.
        node->secondId = rebuilt == 0 ? slot : 0;
    }
    if (rebuilt == 0)
    {
        // Saving writes the module back as it stood, with its resources.
        auto unavailable = std::make_shared<UnavailablePatchModules>();
        // Starts from a copy, so texts of other unavailable modules are kept and a holder of the
        // earlier object does not see its texts change.
        if (const auto earlier = GetUnavailableModules())
            *unavailable = *earlier;
        std::string written;
        FormatPatchModuleName (name, written);
        depth = 2;
        unavailable->texts[slot] = "host " + juce::String (slot) + " : " + TextFromUtf8 (written) + "\n   {\n"
                                   + TextFromUtf8 (FormatIndentedText (saved, depth)) + "   }";
        if (unavailable->resources == nullptr)
            unavailable->resources = resources;
        else
            CopyArchiveResources (*resources, *unavailable->resources);
        // Stored before the layout is set, so a node that points to kept text finds that text in
        // place.
        std::atomic_store (&unavailableModules, unavailable);
    }
    rack.SetLayout (layout);
    return error.isEmpty() ? juce::String() : problem (error);
}

// Picks the tracker module by product name first, then by instrument number; when nothing matches,
// "Tavrel 3" stays.
void TavrelInterface::LoadTracker (const LoadData& state)
{
    Log ("Loading tracker", true);
    const auto product = GetModuleAPI().GetProductName();
    const int instrument = GetModuleAPI().GetInstrument();

    const char* tracker = "Tavrel 3";
    // Repeats the default on purpose in effect: it ends the chain, so "Wexbow" with instrument 20
    // still gets "Tavrel 3" and not "Bolmar 3".
    if (product == "Wexbow")
        tracker = "Tavrel 3";
    else if (product == "Bolmar")
        tracker = "Bolmar 3";
    else if (product == "Ruskel")
        tracker = "Ruskel 3";
    else if (product == "Tavrel 3 Hex" || instrument == 17)
        tracker = "Tavrel 3 HEX";
    else if (instrument == 20)
        tracker = "Bolmar 3";
    else if (instrument == 30)
        tracker = "Ruskel 3";
    else if (instrument == 50)
        tracker = "Flosk 3";
    else if (instrument == 100)
        tracker = "Tavrel Network";

    LoadModuleIntoSlot (RackControl::trackerSlot, tracker, state, false);
}

// Empties the rack and starts a new patch record. Callers that pass false for withDefaultModules
// load their own modules and must set a layout afterwards, as the one set here is empty.
void TavrelInterface::ResetPatch (const std::string& name, bool withDefaultModules)
{
    // Kept texts belong to the patch that is leaving; if they stayed, a save of the next patch
    // would write them for the same slots.
    std::atomic_store (&unavailableModules, std::shared_ptr<UnavailablePatchModules> {});
    auto& rack = GetPlayer();
    rack.SetLayout (RackLayoutNode {});
    // Slot 32, where WritePatchArchive reads the MIDI controller settings, is passed over, so its
    // module outlives a patch change.
    for (int32_t slot = 0; slot < RackControl::slotCount; ++slot)
        if (slot != 32)
            rack.ClearSlot (slot, true);

    auto& engine = GetEngine();
    // Zero means no rate was requested. The sign is dropped before the comparison, so -48000 and
    // 48000 ask for the same rate, and the actors are prepared again only when it really differs.
    const int32_t rate = std::abs (requestedSampleRate.load());
    if (rate != 0 && rate != engine.processingSampleRate.load())
    {
        engine.processingSampleRate.exchange (rate);
        engine.PrepareActors();
    }

    {
        const std::scoped_lock patchLock (patchMutex);
        // Each reset takes a new serial, so two patches of the same name still have different
        // records.
        currentPatch = { name, TakePatchSerial(), 2, 0, false };
        patchNamed.store (! name.empty());
    }

    if (! withDefaultModules)
        return;

    const LoadData none;
    LoadModuleIntoSlot (34, "Patch Settings", none, false);
    LoadTracker (none);
    for (const int slot : { 5, 12, 19, 27 })
        LoadModuleIntoSlot (slot, "Chain", none, false);
    LoadModuleIntoSlot (33, "Keyboard", none, false);
    LoadModuleIntoSlot (26, "Mixer", none, false);

    RackLayoutNode root;
    // The pointers in chains point at children of root, so the list must not grow past its storage
    // while they are in use. Five children are added and eight reserved.
    root.children.reserve (8);
    PlaceSlotInLayout (root, 0, rack, 1);
    RackLayoutNode* chains[4];
    for (int c = 0; c < 4; ++c)
        chains[c] = &RackLayoutNode::InsertChild (root, c + 1);
    PlaceSlotInLayout (*chains[0], 0, rack, 5);
    PlaceSlotInLayout (*chains[1], 0, rack, 12);
    // Makes position 1 without a module, an empty group that the loop below leaves open.
    RackLayoutNode::EnsureChild (*chains[1], 1);
    // Positions 2 to 5 take slots 14 to 17. Nothing is loaded into these slots here; a node with
    // id 0 and no children writes nothing when the patch is saved.
    for (int i = 2; i <= 5; ++i)
        PlaceSlotInLayout (*chains[1], i, rack, 12 + i);
    PlaceSlotInLayout (*chains[2], 0, rack, 19);
    PlaceSlotInLayout (*chains[3], 0, rack, 26);
    PlaceSlotInLayout (*chains[3], 1, rack, 27);
    PlaceSlotInLayout (*chains[3], 5, rack, 31);
    rack.SetLayout (root);
}

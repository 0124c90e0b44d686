#pragma once

#include "interface/MessageThreadWorker.h"
#include "interface/TavrelInterface.h"
#include "interface/TavrelInterfaceCommands.h"

class ResourceConfinement;

#include <array>
#include <memory>
#include <vector>

// One knob source of the running rack, kept across a reload at a new sample rate.
struct SourceSnapshot
{
    int32_t slot = 0;
    int32_t parameter = 0;
    // -1 unless the source is a cable.
    int32_t linkedSlot = -1;
    int32_t linkedParameter = 0;
    std::array<float, 7> values {};
};

struct PatchReloadInfo
{
    TavrelInterface::PatchRecord patchRecord;
    int32_t sampleRate = 0;
    // Asked for by an offline render that waits for it before its first block.
    bool beforeOfflineRender = false;
    std::vector<SourceSnapshot> sources;
};

// Saving: what one save walks the rack with.
struct PatchSaveContext
{
    RackControl& player;
    FileTree& folder;
    bool embedResources;
    // Written only to tell whether the rack changed: what only moves a view is left out.
    bool comparable;
    // Null when the loaded patch built every module and each can write its state.
    const UnavailablePatchModules* modules;
    bool wroteUnavailable = false;
    // A line for each module whose state could not be written, for the log.
    juce::StringArray unsaved;
};
// A module that cannot write its state is written as the loaded patch had it, or else by name with no settings, so
// that the rest of the patch is kept.
bool WriteModuleSlot (juce::String& text, int slot, PatchSaveContext& save);
bool WriteRackLayout (juce::String& text, const RackLayoutNode& node, PatchSaveContext& save);

// Loading. Closes the hosted plug-ins' editor windows on the message thread; false when the rebuild must not go on.
bool closePatchWindows (TavrelInterface& owner);

// Brackets every rebuild of slots and layout: the player and audio mutexes are held in between, so the audio thread
// renders silence instead of running a half-built rack.
class RackEditSection
{
public:
    explicit RackEditSection (RackControl& rackPlayer);
    ~RackEditSection();
    RackEditSection (const RackEditSection&) = delete;
    RackEditSection& operator= (const RackEditSection&) = delete;

private:
    RackControl& player;
};

// The product's starter patch name.
std::string MiniPatchName (ModuleAPI& api);

bool IsAllDigits (const std::string& text);
int FindStringIndex (const juce::StringArray& strings, const juce::String& text);
// The entry with the latest modification time; the earlier one on ties; -1 for an empty list.
int NewestFile (const juce::StringArray& paths);

// Applying.
bool AllModuleFilesPresent (RackControl& player);
// What a patch from elsewhere may name: the resource folders, the data folder's script and sample-bank folders and,
// when there is one, the folder beside the patch file.
std::unique_ptr<ResourceConfinement> ConfineToResourceFolders (ModuleAPI& api, const juce::File& patchFolder);
// Whether a file-based module keeps a path that a patch from elsewhere named outside its allowed folders.
bool RackHoldsRefusedFiles (RackControl& player);
// Whether a patch file without an origin mark counts as the user's own: it lies in the patches folder, outside the
// folders of installed repositories.
bool IsOwnUnmarkedPatchFile (ModuleAPI& api, const juce::String& path);
void SnapshotSources (PatchReloadInfo& info, RackControl& player);
void RestoreSources (const PatchReloadInfo& info, RackControl& player);

// Module creation from a name, a file path or a prefixed resource request. Empty on success or when there was
// nothing to create; otherwise the error text.
juce::String CreateModuleFromName (TavrelInterface& owner, int slot, const juce::String& name, const LoadData& state,
                                   SlotInfo& slotInfo, std::shared_ptr<VSTHostProcessor>& processor);

// Places the module now in slot at index of a layout node built in code.
void PlaceSlotInLayout (RackLayoutNode& chain, int index, RackControl& player, int slot);

// Rebuilds the rack from a host state block (or, in the standalone build, from the patch path the state names) on
// its own worker thread, then completes the host state exchange.
class TavrelInterface::LoadDAWPatchCommand final : public TavrelInterface::Command, public MessageThreadWorker
{
public:
    LoadDAWPatchCommand (std::shared_ptr<const juce::MemoryBlock> stateBlock, std::string path);
    ~LoadDAWPatchCommand() override;

    // Parses the block into parsed unless a patch path is given.
    bool ParseHostState (juce::String& error);
    juce::String Invoke() override;
    bool IsFinished (juce::String& message) override;
    void run() override;
    // Message thread: the MIDI Control module of slot 32 takes the patch's controller routing (null: its own
    // preference file), unless a newer host state superseded this one.
    void ApplyMidiControllerMappings (const ByteBuffer* controllers);

    std::atomic<bool> finished { false };
    juce::String status;
    const std::shared_ptr<const juce::MemoryBlock> block;
    const std::string patchPath;
    std::shared_ptr<ParsedPatch> parsed;
};

// Makes sure every module a host state names is known before it loads, scanning for plug-ins when one is not.
class TavrelInterface::PrepareHostPatchCommand final : public TavrelInterface::ScanForPluginsCommand
{
public:
    PrepareHostPatchCommand (std::shared_ptr<const juce::MemoryBlock> stateBlock, std::shared_ptr<ParsedPatch> patch);

    juce::String Invoke() override;
    bool IsFinished (juce::String& message) override;

    const std::shared_ptr<const juce::MemoryBlock> block;
    const std::shared_ptr<ParsedPatch> parsed;
    bool nothingToScan = true;
};

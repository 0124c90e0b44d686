#pragma once

#include "state/PatchRepository.h"
#include "state/ResourceLocation.h"
#include "rack_api/SkelmorFrame.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <juce_core/juce_core.h>

class Texture;
struct Sprite;
class SkelmorQueue;
class RecursivePriorityMutex;
struct Style;
struct ModulationSource;
struct MonoBuffer;
struct SlotInfo;
struct RackLayoutNode;

// The slot number of a module: the player slot (0 to 99) that holds it. 0 stands for the calling module's own slot
// in the parameter operations of a per-module API.
using PluginHostID = int32_t;

// What the running build is. Host kind 1 is the standalone application.
struct ProductInfo
{
    std::string productName;
    std::string version;
    int32_t hostKind = 0;
    // The lines of the rack's notice page, shown once per process; nothing fills them today.
    std::vector<std::string> notices;
};

// An image handed to the drawing side; the reference is the renderer's business.
struct ImageEntry
{
    std::string name;
    int64_t reference = 0;
};

// One row of a plug-in list.
struct CatalogueItem
{
    std::string displayName;
    std::string identifier;
    std::string manufacturer;
    std::string category;
    std::string description;
};

// A patch load asked for on the audio thread: a program number, or a step through the patch list (+n or -n). It
// travels as a value; the interface's message-thread pump turns it into the load.
struct PatchLoadRequest
{
    enum class Kind : int32_t { program, step };

    Kind kind = Kind::program;
    int32_t value = 0;

    // The name the patch loader takes: "12", "+1", "-2".
    std::string PatchName() const { return (kind == Kind::step && value >= 0 ? "+" : "") + std::to_string (value); }
    bool operator== (const PatchLoadRequest&) const = default;
};

// The kinds of ModuleAPI::PostInterfaceCommand.
namespace InterfaceCommandKind
{
    constexpr int showPluginWindow = 0;
    constexpr int closePluginWindows = 1;
    constexpr int clearPatch = 2;
    constexpr int loadPatch = 3;
    constexpr int savePatch = 4;
    // A file the user picks in the system's dialog (the text is its pattern) for the module of the slot.
    constexpr int browseResource = 8;
    // The user names a WAV file to write: the settings key the text names receives its full path, or noFileChosen
    // when the user cancels.
    constexpr int selectWavFile = 9;
    constexpr const char* noFileChosen = "no file chosen";
    // The folder for the settings key the text names ("datafolder" for the data folder), chosen by the user.
    constexpr int selectFolder = 10;
    // The module of the slot built again from its own saved state, the rest of the rack as it is: a script allowed
    // or edited since takes effect.
    constexpr int reloadModule = 11;
}

// The current patch as the rack screen checks it every frame.
struct CurrentPatch
{
    std::string name;
    // A new number with every load, also of a patch of the same name.
    int32_t number = 0;
    // The rack's layout: 0 adaptive, 2 two rows, any other value that many rows.
    int32_t state = 0;
    // The host id of the one slot shown full size instead of the rack; 0 shows the rack.
    int32_t shownHostId = 0;
};

// Root of the module service interfaces; it has no operations of its own.
class VeskAPI
{
protected:
    ~VeskAPI() = default;
};

// The services through which modules, module processors and views reach the rest of the system. The operations
// that every implementation must give are pure; the others answer nothing in the base (null, 0, false, empty), which
// is also what the mother API answers for drawing surfaces it does not own.
class ModuleAPI : public VeskAPI
{
public:
    virtual ~ModuleAPI() = default;

    // Parameters, sources and cables.
    // The parameter's source evaluated at the song position; audioSide picks the set the audio thread reads.
    virtual float GetParameterValue (int host, int parameter, bool audioSide) = 0;
    // The source for one voice at its current block; false (value 0) when the source has no per-note value.
    virtual bool EvaluateParameterForNote (int, int, const SkelmorFrame::Voice&, bool, float& value) { value = 0.0f; return false; }
    // Clamps the value to 0..1 and stores it in the field of the source's kind.
    virtual ModulationSource* SetParameterValue (int host, int parameter, float value) = 0;
    virtual float GetSongPosition() { return 0.0f; }
    virtual const int32_t* GetBlockCounterAddress() { return nullptr; }

    // Drawing.
    virtual Style* GetStyle() = 0;
    virtual int32_t AddImage (ImageEntry) { return 0; }
    // Null when no texture can be supplied.
    virtual Texture* CreateTexture (int kind) = 0;
    // One of frameCount equal vertical strips of the image at a path or a network address.
    virtual Texture* LoadImageTexture (const std::string&, int /*frameIndex*/, int /*frameCount*/) { return nullptr; }
    virtual Texture* CreateButtonTexture (const std::string&, int) { return nullptr; }
    virtual Texture* CreateIconTileTexture (const std::string&) { return nullptr; }

    virtual PluginHostID GetHostId() = 0;

    // Hover and status texts.
    virtual void SetHoveredParameter (int, int) {}
    virtual void SetHoveredOwnParameter (int) {}
    virtual bool GetHoveredParameter (int& host, int& parameter) = 0;
    // A copy: the message thread may set a new text while the drawing thread reads it.
    virtual std::string GetStatusText() { return {}; }
    // A text for this frame: whoever wants it shown sets it again in every frame.
    virtual void SetStatusText (const std::string&, bool) {}
    virtual void SetParameterHelpText (int host, int index, const std::string& text) = 0;

    // The host's 100 sources that the user interface edits.
    virtual ModulationSource* GetParameterSources (int host) = 0;
    // The host's 100 sources that the audio thread reads.
    virtual ModulationSource* GetAlternateParameterSources (int host) = 0;
    virtual void StoreParameterDefaults (int) {}
    virtual int32_t GetParameterState (int, int) { return 0; }
    virtual void SetParameterState (int, int, int) {}
    // For a cable record, the host and parameter whose source it follows; false for anything else.
    virtual bool GetCableSource (const ModulationSource* record, int& host, int& parameter) = 0;
    virtual bool IsCableTarget (const ModulationSource*) { return false; }
    virtual void ResetParameter (int, int) {}
    // Makes the knob (targetHost, targetParameter) follow the knob (sourceHost, sourceParameter); false when the
    // cable would close a loop, which leaves the target as it was.
    virtual bool ConnectCable (int sourceHost, int sourceParameter, int targetHost, int targetParameter) = 0;
    virtual bool CablesAreAcyclic() { return true; }

    // Messages, log, settings, product and timing.
    // A new per-module API with slot number 0, owned by the caller.
    virtual ModuleAPI* CreateModuleAPI() { return nullptr; }
    // The own API of the module in slot hostId, owned by the caller; every module host takes one at construction.
    virtual ModuleAPI* CreateSlotAPI (PluginHostID hostId) = 0;
    // An empty notification.
    virtual void ReservedNotify (int64_t a, int64_t b, int64_t c) = 0;
    virtual void ShowMessage (const std::string&) {}
    virtual std::string TakeMessage() { return {}; }
    virtual std::string GetProductName() { return {}; }
    virtual bool IsSandboxed() { return false; }
    virtual bool IsStandalone() { return false; }
    virtual std::string GetLoadErrorText() { return {}; }
    virtual std::string GetSetting (const std::string&) { return {}; }
    virtual void SetSetting (const std::string&, const std::string&) {}
    virtual void SetLogVerbosity (int) {}
    // Never blocks and never allocates: safe on any thread.
    virtual void Log (const std::string&, bool) {}
    virtual bool ReadLogCharacter (char&) { return false; }
    virtual void BeginTiming() {}
    virtual void EndTiming() {}
    virtual float GetReservedValue() { return 0.0f; }
    // The host's accumulator of processing milliseconds, kept by the player; null when there is none.
    virtual std::atomic<float>* GetCpuTimeAccumulator (int) { return nullptr; }
    virtual float GetCpuLoad() { return 0.0f; }
    virtual bool IsImportableFile (const std::string&) { return false; }
    virtual std::string GetBookmarkPath (const std::string&) { return {}; }
    virtual std::string GetPatchesFolder() { return {}; }
    virtual std::unique_ptr<ResourceLocation> CreateResourceLocation (const std::string&, bool) { return nullptr; }
    virtual ProductInfo* GetProductInfo() { return nullptr; }
    virtual bool GetAudioFormat (int& rate, int& blockSize) { rate = 0; blockSize = 0; return false; }
    virtual void GetHostBufferInfo (int& hostBlockSize, int& bufferedSamples) { hostBlockSize = 0; bufferedSamples = 0; }
    // The rate the host prepared the plug-in or the audio device with; 0 before it did.
    virtual int GetHostSampleRate() { return 0; }
    virtual int32_t GetEngineReservedInt() { return 0; }
    virtual const std::string* GetPatchName() { return nullptr; }
    // Copies the record into out, reusing its text's storage.
    virtual void ReadCurrentPatch (CurrentPatch& out) { out = {}; }
    // The module the rack shows alone (0 shows the whole rack).
    virtual void SetShownHostId (int32_t) {}
    virtual void SetPatchState (int) {}
    // The rows setting of the current patch.
    virtual int32_t GetPatchState() { return 0; }
    // The patch steps the MIDI control module has counted and not yet committed; 0 when none is pending.
    virtual int32_t GetPatchStep() { return 0; }

    // Slots, plug-in lists, transport and commands.
    virtual SlotInfo* FindSlotInfoByHostId (int) { return nullptr; }
    virtual SlotInfo* GetSlotInfo (int) { return nullptr; }
    virtual void CollectHostIds (std::map<int, SlotInfo*>&) {}
    virtual std::vector<CatalogueItem> GetPluginList (int) { return {}; }
    virtual bool FindPlugin (const std::string&, CatalogueItem&) { return false; }
    virtual int32_t GetBlockCounter() { return 0; }
    virtual void SetBlockCounter (int) {}
    virtual void RequestTransport (int) {}
    virtual void SetTransportSpeed (bool, double) {}
    virtual RecursivePriorityMutex* GetPlayerMutex() { return nullptr; }
    virtual bool IsPluginWindowOpen() { return false; }
    virtual void OpenURL (const std::string&) {}
    virtual void PostInterfaceCommand (int, int, const std::string&) {}
    // Audio thread: never allocates, locks or waits.
    virtual void RequestPatchLoad (PatchLoadRequest) {}
    // Moves the module to the place at position among the siblings of the module siblingHostId, or removes it when
    // siblingHostId is 0. The place is found in the live layout when the move runs.
    virtual void MoveModule (int /*moduleHostId*/, int /*siblingHostId*/, int /*position*/) {}
    virtual void LoadPlugin (RackLayoutNode*, int, const std::string&) {}
    // Kind 6 only: loads into member slot of the rack's chain (into the chain itself for a negative slot), both made
    // when missing. The place is found in the live layout when the load runs; a rack replaced meanwhile loads nothing.
    virtual void LoadPluginAt (int32_t /*chain*/, int32_t /*slot*/, int /*kind*/, const std::string&) {}
    // True while a plug-in scan runs; count is the instrument count of the catalogue when it was last built (0 before).
    virtual bool GetPluginScanStatus (std::string& text, int32_t& count) { text.clear(); count = 0; return false; }
    // A scan of the plug-in folders; with a settings key the user first chooses a folder to scan, and a clean scan
    // forgets every stored plug-in description instead.
    virtual void ScanForPlugins (const std::string& /*folderSettingKey*/, bool /*clean*/) {}
    virtual void AbortPluginScan() {}
    // Starts looking for resource files in the background.
    virtual void DiscoverResources() {}
    // The patch repositories of the list file, in its order.
    virtual std::vector<RepositoryInfo> ReadRepositories() { return {}; }
    // Message thread. Starts fetching and installing the repository, or answers its running download.
    virtual std::shared_ptr<RepositoryDownload> StartRepositoryDownload (const std::string&) { return nullptr; }
    // The downloads started so far, running or finished.
    virtual std::vector<std::shared_ptr<RepositoryDownload>> GetRepositoryDownloads() { return {}; }
    // Whether a resource folder was chosen since the last call; the call clears it.
    virtual bool TakeResourcesChanged() { return false; }
    // Whether the interface's command queue is empty and no command runs.
    virtual bool IsCommandQueueIdle() { return true; }
    // The paths found so far of a resource kind ("Nam", "Sampler", "Cabinet", "Reverb", "Backing", "Tuning", "Lua").
    virtual std::vector<std::string> GetResourceList (const std::string&) { return {}; }

    // Drawing services, queues and interface settings.
    virtual int64_t NotifyOutputStage (int64_t, int64_t, int64_t, int64_t) { return 0; }
    virtual Texture* CreateImageTexture (const uint8_t*, int32_t, int /*frameIndex*/, int /*frameCount*/) { return nullptr; }
    virtual Texture* CreateIconTexture (const std::string&) { return nullptr; }
    virtual Texture* CreateTextButtonTexture (const std::string&, float, float, float, float) { return nullptr; }
    virtual Texture* CreateDarkIconButtonTexture (const std::string&) { return nullptr; }
    virtual Texture* CreateLightIconButtonTexture (const std::string&) { return nullptr; }
    virtual Texture* CreateStyledIconTexture (const std::string&, Style*, int) { return nullptr; }
    virtual void HideUndrawnTextures() = 0;
    virtual void SetHoverTarget (int, const Sprite&) {}
    virtual bool GetHoverTarget (int&, Sprite&) { return false; }
    virtual SlotInfo* SetSlotColour (int, uint32_t) { return nullptr; }
    // A new queue owned by the caller.
    virtual SkelmorQueue* CreateQueue (int) { return nullptr; }
    virtual const RackLayoutNode* GetRackLayout() { return nullptr; }
    virtual void SetInstrument (int32_t) {}
    virtual int32_t GetInstrument() { return 0; }
    virtual void SetInputGain (float) {}
    virtual float GetInputGain() { return 0.0f; }
    virtual void SetInputGate (float) {}
    virtual float GetInputGate() { return 0.0f; }
    virtual void SetInputDynamics (float) {}
    virtual float GetInputDynamics() { return 0.0f; }
    virtual void SetInputSensitivity (float) {}
    virtual float GetInputSensitivity() { return 0.0f; }
    virtual void SetInputBrightness (float) {}
    virtual float GetInputBrightness() { return 0.0f; }
    virtual void SetStringChannel (int, int) {}
    virtual int32_t GetStringChannel (int) { return 0; }
    virtual void SetStringGate (int, float) {}
    virtual float GetStringGate (int) { return 0.0f; }
    virtual void SetStringTuning (int, int) {}
    virtual int32_t GetStringTuning (int) { return 0; }
    virtual void SetInputChannel (int) {}
    virtual void CopyInputAudio (MonoBuffer*) {}
    virtual bool SaveResourceLocation (const std::string&, const juce::URL&) { return false; }

    // Slots the user modules' SDK does not mirror: they follow all the slots it does, so its table stays a prefix.
    // A one-off status text, such as an action's refusal: shown ahead of every other for a few seconds.
    virtual void PostStatusText (const std::string&) {}
    // A lasting condition, such as an audio set-up that cannot work: set once and again only when it changes (empty
    // when it is over), shown whenever no other text asks for the status line.
    virtual void SetStandingStatusText (const std::string&) {}
    // Whether the rack changed since it was loaded or saved, so that replacing it would lose the change.
    virtual bool RackChangedSinceSaved() { return false; }
    // A line for the log, as Log forced, that also goes into the plug-in's log file: never blocks and never allocates,
    // so that the audio thread can say what it switched off; the interface writes the file from its pump.
    virtual void LogToFile (std::string_view) {}
    // The most frames, at the engine's rate, one host block brings, as the host said when it prepared the plug-in;
    // the engine runs that many frames' blocks back to back in one callback. 0 when the host has not said.
    virtual int32_t GetLargestHostBlock() { return 0; }
    // What keeps the standalone's audio device from playing as the user set it up (its sound server went away, the
    // saved device is missing), said ahead of the rack's own audio check; empty when nothing does.
    virtual std::string GetAudioDeviceProblem() { return {}; }
};

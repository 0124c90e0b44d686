#pragma once

#include "common/TextRing.h"
#include "interface/RackControl.h"
#include "rack_api/ModuleAPI.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/SlotSourceTable.h"
#include "modules/midi/DropOldestQueue.h"
#include "ui/render/Sprite.h"
#include "ui/views/Style.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TavrelInterface;
class RackControl;
class EngineControl;

// The module API that does the work: one per interface, embedded in it. Every index that arrives from a module is
// checked here, so a script passing any number cannot reach outside a table. The message thread never waits for the
// player mutex: edits that need it give up when it is busy.
class MotherModuleAPI : public ModuleAPI
{
public:
    // The rack's own bounds: indices modules hand in are checked against them before the rack is indexed.
    static constexpr int32_t slotCount = RackControl::slotCount;
    static constexpr int32_t sourceCount = SlotSourceTable::sourceCount;
    static constexpr int32_t rackSlotCount = 36;
    static constexpr int32_t hoverParameterCount = 20;
    static constexpr int32_t helpTextCount = 24;
    static constexpr int32_t cableParameterCount = 100;
    static constexpr int32_t logCapacity = 100000;
    static constexpr int32_t defaultParameterState = 7;

    explicit MotherModuleAPI (TavrelInterface& owner);
    ~MotherModuleAPI() override;

    // Parameters, sources and cables.
    float GetParameterValue (int host, int parameter, bool audioSide) override;
    bool EvaluateParameterForNote (int host, int parameter, const SkelmorFrame::Voice& voice, bool audioSide,
                                   float& value) override;
    ModulationSource* SetParameterValue (int host, int parameter, float value) override;
    float GetSongPosition() override;
    const int32_t* GetBlockCounterAddress() override;
    PluginHostID GetHostId() override { return 0; }
    void SetHoveredParameter (int host, int parameter) override;
    void SetHoveredOwnParameter (int parameter) override { SetHoveredParameter (0, parameter); }
    bool GetHoveredParameter (int& host, int& parameter) override;
    std::string GetStatusText() override;
    void SetStatusText (const std::string& text, bool flag) override;
    void PostStatusText (const std::string& text) override;
    void SetStandingStatusText (const std::string& text) override;
    bool RackChangedSinceSaved() override;
    std::string GetAudioDeviceProblem() override;
    // The standalone's: what the rack's audio check says first; empty when it is over.
    void SetAudioDeviceProblem (const std::string& text);
    // How long a posted text stays on the line.
    static constexpr double postedTextSeconds = 4.0;
    void SetParameterHelpText (int host, int index, const std::string& text) override;
    ModulationSource* GetParameterSources (int host) override;
    ModulationSource* GetAlternateParameterSources (int host) override;
    void StoreParameterDefaults (int host) override;
    int32_t GetParameterState (int host, int parameter) override;
    void SetParameterState (int host, int parameter, int value) override;
    bool GetCableSource (const ModulationSource* record, int& host, int& parameter) override;
    bool IsCableTarget (const ModulationSource* source) override;
    void ResetParameter (int host, int parameter) override;
    bool ConnectCable (int sourceHost, int sourceParameter, int targetHost, int targetParameter) override;
    bool CablesAreAcyclic() override;

    // Messages, log, settings, product and timing.
    ModuleAPI* CreateModuleAPI() override;
    ModuleAPI* CreateSlotAPI (PluginHostID hostId) override;
    void ReservedNotify (int64_t, int64_t, int64_t) override {}
    void ShowMessage (const std::string& text) override;
    std::string TakeMessage() override;
    std::string GetProductName() override { return productInfo.productName; }
    bool IsStandalone() override { return GetProductInfo()->hostKind == 1; }
    std::string GetLoadErrorText() override;
    std::string GetSetting (const std::string& key) override;
    void SetSetting (const std::string& key, const std::string& value) override;
    void SetLogVerbosity (int level) override { logVerbosity.store ((uint8_t) level); }
    void Log (const std::string& text, bool force) override;
    void LogToFile (std::string_view text) override;
    bool ReadLogCharacter (char& out) override;
    // The oldest line LogToFile left for the log file; false when none waits. One reader at a time.
    bool TakeLogFileLine (std::string& out) { return logFileLines.Pop (out); }
    // Texts Log gave up on because other writers held the log too long.
    int64_t GetDroppedLogTexts() const { return droppedLogTexts.load(); }
    float GetCpuLoad() override;
    bool IsImportableFile (const std::string& fileName) override;
    std::string GetBookmarkPath (const std::string& name) override;
    std::string GetPatchesFolder() override;
    std::unique_ptr<ResourceLocation> CreateResourceLocation (const std::string& name, bool flag) override;
    ProductInfo* GetProductInfo() override { return &productInfo; }
    bool GetAudioFormat (int& rate, int& blockSize) override;
    void GetHostBufferInfo (int& hostBlockSize, int& bufferedSamples) override;
    int32_t GetLargestHostBlock() override;
    int GetHostSampleRate() override;
    const std::string* GetPatchName() override;
    void ReadCurrentPatch (CurrentPatch& out) override;
    void SetShownHostId (int32_t hostId) override;
    void MoveModule (int moduleHostId, int siblingHostId, int position) override;
    // Kind 6 only: the module the name describes into the place.
    void LoadPlugin (RackLayoutNode* target, int kind, const std::string& name) override;
    void LoadPluginAt (int32_t chain, int32_t slot, int kind, const std::string& description) override;
    void DiscoverResources() override;
    // Any thread. The scan's text is left empty: the scanner keeps no status text of its own.
    bool GetPluginScanStatus (std::string& text, int32_t& count) override;
    void ScanForPlugins (const std::string& folderSettingKey, bool clean) override;
    bool TakeResourcesChanged() override;
    std::vector<RepositoryInfo> ReadRepositories() override;
    std::shared_ptr<RepositoryDownload> StartRepositoryDownload (const std::string& address) override;
    std::vector<std::shared_ptr<RepositoryDownload>> GetRepositoryDownloads() override;
    bool IsCommandQueueIdle() override;
    void AbortPluginScan() override;
    std::vector<std::string> GetResourceList (const std::string& kind) override;
    void SetPatchState (int state) override;
    int32_t GetPatchState() override;
    int32_t GetPatchStep() override;

    // Slots, plug-in lists, transport and commands.
    SlotInfo* FindSlotInfoByHostId (int host) override;
    SlotInfo* GetSlotInfo (int slot) override;
    void CollectHostIds (std::map<int, SlotInfo*>& out) override;
    std::vector<CatalogueItem> GetPluginList (int category) override;
    bool FindPlugin (const std::string& displayName, CatalogueItem& out) override;
    int32_t GetBlockCounter() override;
    void SetBlockCounter (int value) override;
    void RequestTransport (int request) override;
    void SetTransportSpeed (bool set, double factor) override;
    RecursivePriorityMutex* GetPlayerMutex() override;
    bool IsPluginWindowOpen() override { return pluginWindowOpen.load(); }
    void OpenURL (const std::string& address) override;
    void PostInterfaceCommand (int slot, int kind, const std::string& name) override;
    void RequestPatchLoad (PatchLoadRequest request) override { patchLoadRequests.Push (request); }
    // Message thread, for the pump: the oldest patch load still waiting.
    std::optional<PatchLoadRequest> TakePatchLoadRequest() { return patchLoadRequests.Pop(); }

    // Drawing services, queues and interface settings.
    Style* GetStyle() override { return &style; }
    int32_t AddImage (ImageEntry entry) override;
    int32_t GetImageCount() const;
    Texture* CreateTexture (int) override { return nullptr; }
    void HideUndrawnTextures() override {}
    void SetHoverTarget (int id, const Sprite& sprite) override;
    bool GetHoverTarget (int& id, Sprite& sprite) override;
    SlotInfo* SetSlotColour (int slot, uint32_t colour) override;
    SkelmorQueue* CreateQueue (int count) override;
    const RackLayoutNode* GetRackLayout() override;
    void SetInstrument (int32_t code) override { instrument.store (code); }
    int32_t GetInstrument() override { return instrument.load(); }
    void SetInputGain (float v) override { inputGain.store (v); }
    float GetInputGain() override { return inputGain.load(); }
    void SetInputGate (float v) override { inputGate.store (v); }
    float GetInputGate() override { return inputGate.load(); }
    void SetInputDynamics (float v) override { inputDynamics.store (v); }
    float GetInputDynamics() override { return inputDynamics.load(); }
    void SetInputSensitivity (float v) override { inputSensitivity.store (v); }
    float GetInputSensitivity() override { return inputSensitivity.load(); }
    void SetInputBrightness (float v) override { inputBrightness.store (v); }
    float GetInputBrightness() override { return inputBrightness.load(); }
    void SetStringChannel (int string, int channel) override;
    int32_t GetStringChannel (int string) override;
    void SetStringGate (int string, float gate) override;
    float GetStringGate (int string) override;
    void SetStringTuning (int string, int note) override;
    int32_t GetStringTuning (int string) override;
    void SetInputChannel (int selection) override;
    void CopyInputAudio (MonoBuffer* destination) override;
    bool SaveResourceLocation (const std::string& name, const juce::URL& location) override;

    void SetLoadErrorText (const std::string& text);
    void SetPluginWindowOpen (bool open) { pluginWindowOpen.store (open); }
    void SetImportableExtensions (std::vector<std::string> extensions) { importableExtensions = std::move (extensions); }
    const std::vector<std::string>& GetImportableExtensions() const { return importableExtensions; }

    ProductInfo productInfo;
    Style style;

private:
    struct LogFifo
    {
        std::atomic<int32_t> read { 0 };
        std::atomic<int32_t> write { 0 };
        // Writers take turns through this flag; a writer that cannot get it soon drops its text rather than wait.
        std::atomic_flag writing = ATOMIC_FLAG_INIT;
        std::array<std::atomic<char>, logCapacity> characters {};
    };

    // The extras of one slot's parameter table that the player does not keep.
    struct SlotExtras
    {
        std::array<ModulationSource, sourceCount> defaults {};
        std::array<int32_t, sourceCount> states {};
        std::array<std::string, helpTextCount> helpTexts;
    };

    static bool IsSlot (int host) { return host >= 0 && host < slotCount; }
    static bool IsParameter (int parameter) { return parameter >= 0 && parameter < sourceCount; }

    RackControl* Player() const;
    EngineControl* Engine() const;
    ModulationSource* UiSource (int host, int parameter) const;
    void LogFifoWrite (char c);
    // Appends the line to the log, and for the log file too when asked, unless other writers hold the log too long.
    void WriteLogLine (std::string_view text, bool forFile);
    bool StoreSourceIfAcyclic (int host, int parameter, const ModulationSource& source);
    bool AllSourcesAcyclic() const;

    TavrelInterface* owner;
    std::string loadErrorText;
    std::atomic<int32_t> instrument { 0 };
    std::atomic<float> inputGain { 0.0f };
    std::atomic<float> inputGate { 0.14f };
    std::atomic<float> inputDynamics { 0.33f };
    std::atomic<float> inputSensitivity { 0.5f };
    std::atomic<float> inputBrightness { 0.0f };
    std::array<std::atomic<int32_t>, 6> stringChannels;
    std::array<std::atomic<float>, 6> stringGates;
    std::atomic<uint8_t> logVerbosity { 0 };
    DropOldestQueue<PatchLoadRequest, 16> patchLoadRequests;
    LogFifo logFifo;
    std::atomic<int64_t> droppedLogTexts { 0 };
    // Written under the log's writer turn, so one writer at a time.
    TextRing logFileLines { 64, 1024 };
    int32_t hoverId = 0;
    Sprite hoverTarget;
    uint64_t cpuLoadTicks = 0;
    std::vector<std::string> importableExtensions;
    std::atomic<bool> pluginWindowOpen { false };
    std::string statusText;
    bool statusFlag = false;
    std::string postedText;
    double postedUntil = 0.0;
    std::string standingText;
    std::string audioDeviceProblem;
    std::atomic<int32_t> hoveredHost { 0 };
    std::atomic<int32_t> hoveredParameter { 0 };
    std::vector<ImageEntry> images;
    std::string pendingModuleMessage;
    // Guards the texts above against the worker threads that prepare modules while the message thread draws.
    mutable std::recursive_mutex textMutex;
    std::vector<SlotExtras> slotExtras;
};

/*
 * Declares the API object that a module talks to in place of the mother it wraps. Calls that
 * depend on the module's identity, textures or timing are adjusted or answered here, and the rest
 * pass inline to the same call on the mother. Through the mother the object shares state with
 * other users of that API, while the texture pool, the host id and the timing start are its own.
 * The mother has to outlive it, since the stored pointer is followed on nearly every call.
 */
#pragma once

#include "rack_api/ModuleAPI.h"
#include "ui/render/SecretTexture.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace juce
{
    // A declaration is enough here, as ImageTexture takes the image by reference.
    class Image;
}

// The module API of one hosted module (or of one view). Host id 0 in its parameter operations means its own slot,
// it owns the module's drawing surfaces, a pool of 200 textures handed out empty or ready drawn, and it measures
// the module's processing time into its host's accumulator. Everything else goes to the mother API unchanged.
class SecretModuleAPI final : public ModuleAPI
{
public:
    // Length of the array held inside the object, so the texture objects are built with it and
    // none is allocated on demand.
    static constexpr int32_t PoolSize = 200;
    // Entries below this are never handed out.
    static constexpr int32_t ReservedTextures = 7;

    // Keeps the address of motherApi and asks it once for the accumulator of ownHostId. EndTiming
    // uses that same pointer from then on.
    SecretModuleAPI (ModuleAPI& motherApi, PluginHostID ownHostId);
    ~SecretModuleAPI() override = default;
    // Textures are handed out as pointers into this object's pool; a copy would hold a second pool
    // that those pointers do not reach.
    SecretModuleAPI (const SecretModuleAPI&) = delete;
    SecretModuleAPI& operator= (const SecretModuleAPI&) = delete;

    // With work of their own.
    float GetParameterValue (int host, int parameter, bool audioSide) override;
    // value is left to the mother to fill, and the mother's answer is returned as it is.
    bool EvaluateParameterForNote (int host, int parameter, const SkelmorFrame::Voice& voice, bool audioSide,
                                   float& value) override;
    // The record returned comes from the mother; this object keeps no hold on it.
    ModulationSource* SetParameterValue (int host, int parameter, float value) override;
    void SetParameterState (int host, int parameter, int value) override;
    void ResetParameter (int host, int parameter) override;
    // The id that Own puts in place of 0.
    PluginHostID GetHostId() override { return hostId; }
    // Always for this module, whatever the id given.
    void SetHoveredParameter (int host, int parameter) override;
    void SetHoveredOwnParameter (int parameter) override;
    // Stores a single start tick, so pairs cannot nest: a second BeginTiming before EndTiming
    // replaces the first start.
    void BeginTiming() override;
    // Adds to the accumulator and does not overwrite it, so several timed stretches between two
    // readings sum up. Without an accumulator the measured time is dropped.
    void EndTiming() override;
    // Answered here with a constant; the mother is not asked.
    float GetReservedValue() override { return 0.0f; }
    // A null target means the module's own rack node; nothing happens when that is not in the layout.
    void LoadPlugin (RackLayoutNode* target, int kind, const std::string& description) override;

    // Textures from the pool, null once it is used up. Kinds 2 and 3 share one image entry of the interface.
    Texture* CreateTexture (int kind) override;
    // Frame frameIndex of frameCount equal vertical strips of an image file or of a network image (https; http to
    // the loopback address only), which the image cache downloads in the background.
    Texture* LoadImageTexture (const std::string& pathOrAddress, int frameIndex, int frameCount) override;
    // Works on bytes in memory, with the same decoding and strip cut as LoadImageTexture. Gives
    // null for null data, a size of zero or less, data that does not decode, more frames than
    // pixel columns, or a used-up pool.
    Texture* CreateImageTexture (const uint8_t* data, int32_t size, int frameIndex, int frameCount) override;
    // An empty text draws none.
    Texture* CreateButtonTexture (const std::string& text, int flags) override;
    // An empty text leaves the bare dark tile.
    Texture* CreateIconTileTexture (const std::string& text) override;
    // Draws the text with no ground under it, in the grey level of the mother's style.
    Texture* CreateIconTexture (const std::string& text) override;
    // A blank button with the SVG path drawn over it in the rectangle.
    Texture* CreateTextButtonTexture (const std::string& svgPath, float x, float y, float w, float h) override;
    // Shares IconButton with the light variant; the two differ in text colour alone, 0xff333333
    // here and 0xffffffff there.
    Texture* CreateDarkIconButtonTexture (const std::string& text) override;
    Texture* CreateLightIconButtonTexture (const std::string& text) override;
    // A lit value other than 0 counts as lit. With a null style the text takes its grey from the
    // mother's style, while DrawTile receives the pointer as given.
    Texture* CreateStyledIconTexture (const std::string& text, Style* style, int lit) override;
    // Marks every taken texture that holds drawing as changed, so the renderer rasterises it again.
    void HideUndrawnTextures() override;

    // Forwarded unchanged.
    float GetSongPosition() override { return mother->GetSongPosition(); }
    // An address and not a value, so a caller can keep it and read the counter later without
    // another call.
    const int32_t* GetBlockCounterAddress() override { return mother->GetBlockCounterAddress(); }
    Style* GetStyle() override { return mother->GetStyle(); }
    // Taken by value and moved on, which spares a second copy of the entry.
    int32_t AddImage (ImageEntry a0) override { return mother->AddImage (std::move (a0)); }
    bool GetHoveredParameter (int& host, int& parameter) override { return mother->GetHoveredParameter (host, parameter); }
    std::string GetStatusText() override { return mother->GetStatusText(); }
    void SetStatusText (const std::string& a0, bool a1) override { mother->SetStatusText (a0, a1); }
    void PostStatusText (const std::string& text) override { mother->PostStatusText (text); }
    void SetStandingStatusText (const std::string& text) override { mother->SetStandingStatusText (text); }
    bool RackChangedSinceSaved() override { return mother->RackChangedSinceSaved(); }
    std::string GetAudioDeviceProblem() override { return mother->GetAudioDeviceProblem(); }
    // The host id reaches the mother as given: Own is not applied in this forwarded group, so a 0
    // is passed on as 0.
    void SetParameterHelpText (int host, int index, const std::string& text) override { mother->SetParameterHelpText (host, index, text); }
    ModulationSource* GetParameterSources (int host) override { return mother->GetParameterSources (host); }
    ModulationSource* GetAlternateParameterSources (int host) override { return mother->GetAlternateParameterSources (host); }
    void StoreParameterDefaults (int a0) override { mother->StoreParameterDefaults (a0); }
    int32_t GetParameterState (int a0, int a1) override { return mother->GetParameterState (a0, a1); }
    bool GetCableSource (const ModulationSource* record, int& host, int& parameter) override { return mother->GetCableSource (record, host, parameter); }
    bool IsCableTarget (const ModulationSource* a0) override { return mother->IsCableTarget (a0); }
    bool ConnectCable (int sourceHost, int sourceParameter, int targetHost, int targetParameter) override { return mother->ConnectCable (sourceHost, sourceParameter, targetHost, targetParameter); }
    bool CablesAreAcyclic() override { return mother->CablesAreAcyclic(); }
    // The mother creates it, so the host id and the texture pool of this object have no part in
    // the result.
    ModuleAPI* CreateModuleAPI() override { return mother->CreateModuleAPI(); }
    ModuleAPI* CreateSlotAPI (PluginHostID a0) override { return mother->CreateSlotAPI (a0); }
    void ReservedNotify (int64_t a, int64_t b, int64_t c) override { mother->ReservedNotify (a, b, c); }
    void ShowMessage (const std::string& a0) override { mother->ShowMessage (a0); }
    std::string TakeMessage() override { return mother->TakeMessage(); }
    std::string GetProductName() override { return mother->GetProductName(); }
    bool IsSandboxed() override { return mother->IsSandboxed(); }
    bool IsStandalone() override { return mother->IsStandalone(); }
    std::string GetLoadErrorText() override { return mother->GetLoadErrorText(); }
    std::string GetSetting (const std::string& a0) override { return mother->GetSetting (a0); }
    void SetSetting (const std::string& a0, const std::string& a1) override { mother->SetSetting (a0, a1); }
    void SetLogVerbosity (int a0) override { mother->SetLogVerbosity (a0); }
    void Log (const std::string& a0, bool a1) override { mother->Log (a0, a1); }
    // The view does not own its characters, so they have to stay alive for the length of the call.
    void LogToFile (std::string_view a0) override { mother->LogToFile (a0); }
    int32_t GetLargestHostBlock() override { return mother->GetLargestHostBlock(); }
    bool ReadLogCharacter (char& a0) override { return mother->ReadLogCharacter (a0); }
    // Asks for whatever host is named; this module's own accumulator was fetched from the mother
    // at construction.
    std::atomic<float>* GetCpuTimeAccumulator (int a0) override { return mother->GetCpuTimeAccumulator (a0); }
    float GetCpuLoad() override { return mother->GetCpuLoad(); }
    bool IsImportableFile (const std::string& a0) override { return mother->IsImportableFile (a0); }
    std::string GetBookmarkPath (const std::string& a0) override { return mother->GetBookmarkPath (a0); }
    std::string GetPatchesFolder() override { return mother->GetPatchesFolder(); }
    // Ownership goes through to the caller.
    std::unique_ptr<ResourceLocation> CreateResourceLocation (const std::string& a0, bool a1) override { return mother->CreateResourceLocation (a0, a1); }
    ProductInfo* GetProductInfo() override { return mother->GetProductInfo(); }
    bool GetAudioFormat (int& rate, int& blockSize) override { return mother->GetAudioFormat (rate, blockSize); }
    void GetHostBufferInfo (int& hostBlockSize, int& bufferedSamples) override { mother->GetHostBufferInfo (hostBlockSize, bufferedSamples); }
    int GetHostSampleRate() override { return mother->GetHostSampleRate(); }
    int32_t GetEngineReservedInt() override { return mother->GetEngineReservedInt(); }
    const std::string* GetPatchName() override { return mother->GetPatchName(); }
    // The record belongs to the caller, who can reuse it from call to call.
    void ReadCurrentPatch (CurrentPatch& out) override { mother->ReadCurrentPatch (out); }
    void SetShownHostId (int32_t a0) override { mother->SetShownHostId (a0); }
    void SetPatchState (int a0) override { mother->SetPatchState (a0); }
    int32_t GetPatchState() override { return mother->GetPatchState(); }
    int32_t GetPatchStep() override { return mother->GetPatchStep(); }
    SlotInfo* FindSlotInfoByHostId (int a0) override { return mother->FindSlotInfoByHostId (a0); }
    SlotInfo* GetSlotInfo (int a0) override { return mother->GetSlotInfo (a0); }
    void CollectHostIds (std::map<int, SlotInfo*>& a0) override { mother->CollectHostIds (a0); }
    std::vector<CatalogueItem> GetPluginList (int a0) override { return mother->GetPluginList (a0); }
    bool FindPlugin (const std::string& a0, CatalogueItem& a1) override { return mother->FindPlugin (a0, a1); }
    int32_t GetBlockCounter() override { return mother->GetBlockCounter(); }
    void SetBlockCounter (int a0) override { mother->SetBlockCounter (a0); }
    void RequestTransport (int a0) override { mother->RequestTransport (a0); }
    void SetTransportSpeed (bool a0, double a1) override { mother->SetTransportSpeed (a0, a1); }
    // The mother's own mutex, so code locking it through this object and code locking it through
    // the mother exclude each other.
    RecursivePriorityMutex* GetPlayerMutex() override { return mother->GetPlayerMutex(); }
    bool IsPluginWindowOpen() override { return mother->IsPluginWindowOpen(); }
    void OpenURL (const std::string& a0) override { mother->OpenURL (a0); }
    void PostInterfaceCommand (int a0, int a1, const std::string& a2) override { mother->PostInterfaceCommand (a0, a1, a2); }
    void RequestPatchLoad (PatchLoadRequest a0) override { mother->RequestPatchLoad (a0); }
    void MoveModule (int a0, int a1, int a2) override { mother->MoveModule (a0, a1, a2); }
    void LoadPluginAt (int32_t a0, int32_t a1, int a2, const std::string& a3) override { mother->LoadPluginAt (a0, a1, a2, a3); }
    void DiscoverResources() override { mother->DiscoverResources(); }
    bool GetPluginScanStatus (std::string& a0, int32_t& a1) override { return mother->GetPluginScanStatus (a0, a1); }
    void ScanForPlugins (const std::string& a0, bool a1) override { mother->ScanForPlugins (a0, a1); }
    bool TakeResourcesChanged() override { return mother->TakeResourcesChanged(); }
    std::vector<RepositoryInfo> ReadRepositories() override { return mother->ReadRepositories(); }
    // Held jointly: letting go of this pointer destroys the download only when no one else holds
    // it.
    std::shared_ptr<RepositoryDownload> StartRepositoryDownload (const std::string& a0) override { return mother->StartRepositoryDownload (a0); }
    std::vector<std::shared_ptr<RepositoryDownload>> GetRepositoryDownloads() override { return mother->GetRepositoryDownloads(); }
    bool IsCommandQueueIdle() override { return mother->IsCommandQueueIdle(); }
    void AbortPluginScan() override { mother->AbortPluginScan(); }
    std::vector<std::string> GetResourceList (const std::string& a0) override { return mother->GetResourceList (a0); }
    int64_t NotifyOutputStage (int64_t a0, int64_t a1, int64_t a2, int64_t a3) override { return mother->NotifyOutputStage (a0, a1, a2, a3); }
    void SetHoverTarget (int a0, const Sprite& a1) override { mother->SetHoverTarget (a0, a1); }
    bool GetHoverTarget (int& a0, Sprite& a1) override { return mother->GetHoverTarget (a0, a1); }
    SlotInfo* SetSlotColour (int a0, uint32_t a1) override { return mother->SetSlotColour (a0, a1); }
    SkelmorQueue* CreateQueue (int a0) override { return mother->CreateQueue (a0); }
    // Read-only for callers. LoadPlugin searches the same tree when it is given no target.
    const RackLayoutNode* GetRackLayout() override { return mother->GetRackLayout(); }
    void SetInstrument (int32_t a0) override { mother->SetInstrument (a0); }
    int32_t GetInstrument() override { return mother->GetInstrument(); }
    void SetInputGain (float a0) override { mother->SetInputGain (a0); }
    float GetInputGain() override { return mother->GetInputGain(); }
    void SetInputGate (float a0) override { mother->SetInputGate (a0); }
    float GetInputGate() override { return mother->GetInputGate(); }
    void SetInputDynamics (float a0) override { mother->SetInputDynamics (a0); }
    float GetInputDynamics() override { return mother->GetInputDynamics(); }
    void SetInputSensitivity (float a0) override { mother->SetInputSensitivity (a0); }
    float GetInputSensitivity() override { return mother->GetInputSensitivity(); }
    void SetInputBrightness (float a0) override { mother->SetInputBrightness (a0); }
    float GetInputBrightness() override { return mother->GetInputBrightness(); }
    void SetStringChannel (int a0, int a1) override { mother->SetStringChannel (a0, a1); }
    int32_t GetStringChannel (int a0) override { return mother->GetStringChannel (a0); }
    void SetStringGate (int a0, float a1) override { mother->SetStringGate (a0, a1); }
    float GetStringGate (int a0) override { return mother->GetStringGate (a0); }
    void SetStringTuning (int a0, int a1) override { mother->SetStringTuning (a0, a1); }
    int32_t GetStringTuning (int a0) override { return mother->GetStringTuning (a0); }
    void SetInputChannel (int a0) override { mother->SetInputChannel (a0); }
    void CopyInputAudio (MonoBuffer* a0) override { mother->CopyInputAudio (a0); }
    bool SaveResourceLocation (const std::string& a0, const juce::URL& a1) override { return mother->SaveResourceLocation (a0, a1); }

private:
    // With hostId 12, Own (0) gives 12 and Own (5) gives 5, so a module can still address another
    // slot. The value 0 is a marker here and cannot name a slot itself.
    PluginHostID Own (int host) const { return host == 0 ? hostId : host; }
    // The one place that advances usedCount. It returns null at the end of the pool, so callers
    // test the result before they draw.
    SecretTexture* TakeTexture (int kind);
    // Draws the dark tile, the upper half, the lower half and then the text; the order counts
    // because later drawing covers earlier drawing.
    Texture* IconButton (const std::string& text, uint32_t textColour);
    // Brings frameCount and frameIndex into range itself, so both image loaders pass theirs on as
    // they came. Both have tested the image with isValid before.
    Texture* ImageTexture (const juce::Image& image, int frameIndex, int frameCount);
    // Asks the mother on each call, so a changed style shows in textures drawn afterwards.
    float ValueLevel();

    // Not owned. It is set from a reference and not changed later, so the calls above use it
    // without a null test.
    ModuleAPI* mother;
    // The elements keep their addresses for the life of the object, which is what lets TakeTexture
    // give out bare pointers.
    std::array<SecretTexture, PoolSize> textures;
    // Index of the next entry to hand out, running from 7 to 200, where 200 means used up. It also
    // bounds the walk in HideUndrawnTextures.
    int32_t usedCount = ReservedTextures;
    // Fixed by the constructor; besides replacing 0, it names the module for hovering and for the
    // search of its rack node.
    PluginHostID hostId;
    // Null when the mother has no accumulator for the host. Atomic because the sum is taken out on
    // one thread while EndTiming adds on another.
    std::atomic<float>* cpuTime;
    // In ticks of JUCE's high-resolution counter; EndTiming does the conversion to milliseconds.
    int64_t timingStart = 0;
};

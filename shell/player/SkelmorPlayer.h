#pragma once

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "common/RecursivePriorityMutex.h"
#include "shell/engine/SkelmorActor.h"
#include "interface/RackControl.h"
#include "interface/SkelmorEngineObserver.h"
#include "shell/player/PluginManager.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

class ModuleAPI;
class SkelmorEngine;

// The rack: the engine's one child actor. It owns the 100 slots and their knob sources, the layout and its compiled
// plan, and the output stage; once per 128-frame block it runs the tracker in slot 1, carries the tracker's voices
// into its own note frame and lets the output stage run the chains. Everything that changes the rack reaches the
// audio thread through try-locks, atomics and copies applied at the start of a block.
class SkelmorPlayer final : public SkelmorActor, public SkelmorEngineObserver, public RackControl
{
public:
    static constexpr int32_t maxVoices = 8;

    // The stage that turns the input block and the note frame into the rack's output.
    class OutputProcessing : public RackControl::OutputStage
    {
    public:
        virtual void Prepare (double sampleRate) = 0;
        // Runs slots first..last on an empty block, each result frame replacing the frame.
        virtual SkelmorFrame* RunSlotRange (int32_t first, int32_t last, SkelmorPlayer& player, SkelmorFrame* frame,
                                            int32_t count, int32_t blockIndex, const int64_t* timeStamp,
                                            int32_t sampleRate) = 0;
        virtual void Process (SkelmorPlayer& player, AudioBlock& input, AudioBlock& output, SkelmorFrame& noteFrame,
                              int32_t blockIndex, float songPosition, const int64_t* timeStamp, int32_t sampleRate) = 0;
        virtual void HandleNotification (int64_t, int64_t, int64_t, int64_t) = 0;
    };

    SkelmorPlayer (SkelmorEngine& engine, ModuleAPI* moduleApi);
    ~SkelmorPlayer() override;

    // Holds the audio thread off while it prepares; finding the audio mutex held by another thread, it leaves the
    // work to PrepareIfDeferred.
    void Prepare (int sampleRate) override;
    void PrepareIfDeferred() override;
    void Suspend() override;
    int32_t Process (AudioBlock& input, StereoBuffer& output, int32_t program, const ControlChanges& controllers,
                     juce::AudioPlayHead* playHead, float songPosition, int32_t blockIndex, int32_t sampleRate,
                     int64_t audioFilePosition, int64_t audioFileLength, int32_t audioFileRegion) override;

    // Knob sources.
    void PublishSources() override;
    void PublishSourcesAndWait() override;
    void CopySourceToAudioSide (ModulationSource& destination, const ModulationSource& source, int32_t slot);
    void ApplySourceChanges();
    SlotSourceTable* GetSourceTable (int32_t slot) const override;
    RecursivePriorityMutex& GetSourceEditMutex() override { return sourceEditMutex; }

    // Slots and layout.
    std::shared_ptr<VSTHostProcessor> GetSlotProcessor (int32_t slot) const override;
    void SetSlotProcessor (int32_t slot, std::shared_ptr<VSTHostProcessor> processor) override;
    PluginWindowSlot& GetPluginWindow (int32_t slot) override { return managers[(size_t) slot]; }
    PluginManager& GetPluginManager (int32_t slot) { return managers[(size_t) slot]; }
    SlotInfo& GetSlotInfo (int32_t slot) override { return slotInfos[(size_t) slot]; }
    bool CompileLayout (CompiledRackLayout& layout, const PluginPreparation* preparation) const override;
    void SetLayout (const RackLayoutNode& layout) override;
    NodeLocation LocateNode (const RackLayoutNode* node) override;
    void ClearSlot (int32_t slot, bool resetSources) override;
    bool PrepareForPlayback (PluginPreparation& preparation) override;
    void InstallPreparedPlugin (bool onAudioThread) override;
    void AdoptLayout (CompiledRackLayout& compiled) override;
    void SetPendingPreparation (PluginPreparation* preparation) override { pendingPreparation.store (preparation); }
    PluginPreparation* GetPendingPreparation() const override { return pendingPreparation.load(); }
    void WithdrawPreparation (PluginPreparation* preparation) override;

    // Only ever read by the audio thread under the audio mutex, or by others holding it.
    const CompiledRackLayout& GetCompiledLayout() const { return compiledLayout; }
    const RackLayoutNode& GetLayoutRoot() const override { return layoutRoot; }
    RackLayoutNode& GetLayoutRootForEdit() override { return layoutRoot; }
    uint64_t GetLayoutGeneration() const override { return layoutGeneration.load(); }
    void RaiseLayoutGeneration() override { layoutGeneration.fetch_add (1); }
    uint64_t GetLayoutRevision() const override { return layoutRevision; }
    uint64_t GetSourceRevision() const override { return sourceRevision; }
    int32_t GetBlockCounter() const override { return blockCounter.load(); }
    int32_t GetSampleRate() const { return sampleRate; }
    const MonoBuffer& GetInputCopy() const override { return inputCopy; }
    const SkelmorFrame& GetNoteFrame() const { return noteFrame; }
    SkelmorEngine& GetEngine() const { return *playerEngine; }

    // Audio thread, after a host stream break: clears the input copy and the note frame and tells every slot.
    // False (and nothing done) while another thread holds the player or the audio mutex.
    bool TryResetHostStream();
    // Message thread: the engine frames by which the rack's audio comes later than its blocks: the most any one slot
    // adds (two such slots in one chain would add up; a rack seldom holds more than one).
    int GetAddedLatency() const;

    void SetOutputStage (std::shared_ptr<OutputProcessing> stage);
    void AddSlotTime (int32_t slot, float milliseconds);
    float TakeSlotTime (int32_t slot) override { return slotTime[(size_t) slot].exchange (0.0f); }
    void ServiceSampleGuards() override;
    void ShutdownSlots() override;

    std::atomic<bool> muted { false };
    std::atomic<bool> faded { false };
    std::atomic<bool> prepared { false };

private:
    void CopyInputChannel (AudioBlock& input);
    void CarryVoicesOver (const SkelmorFrame& tracker);
    void FadeInputIn (AudioBlock& input);
    void MarkAllChanged (int32_t slot);
    void PublishWholeSlot (int32_t slot);
    void PublishSet (int32_t slot, const ModulationSource* set);
    void PublishRecord (int32_t slot, int32_t record, const ModulationSource& source);
    ModulationSource* Rebase (ModulationSource* pointer, SlotSourceTable* table) const;
    ModulationSource* RebaseAnywhere (ModulationSource* pointer) const;
    bool ValidatePreparation (const PluginPreparation& preparation) const;

    ModuleAPI* moduleApi;
    MonoBuffer inputCopy;
    std::array<std::atomic<float>, slotCount> slotTime;
    SkelmorEngine* playerEngine;
    SkelmorFrame noteFrame;
    SkelmorFrame trackerFrame;
    std::shared_ptr<OutputProcessing> outputStage;
    std::shared_ptr<OutputProcessing> nextOutputStage;
    // The stage the audio thread replaced; released by the next SetOutputStage, never on the audio thread.
    std::shared_ptr<OutputProcessing> retiredOutputStage;
    // These take their places in the lock order documented beside RackControl's mutexes.
    RecursivePriorityMutex nextStageMutex;
    RecursivePriorityMutex sourceMutex;
    RecursivePriorityMutex sourceEditMutex;
    int32_t sampleRate = 0;
    std::array<std::shared_ptr<SlotSourceTable>, slotCount> sourceTables;
    std::array<std::atomic<SlotSourceTable*>, slotCount> sourceTablePointers;
    std::array<PluginManager, slotCount> managers;
    RackLayoutNode layoutRoot;
    CompiledRackLayout compiledLayout;
    std::atomic<uint64_t> layoutGeneration { 1 };
    uint64_t layoutRevision = 0;
    RecursivePriorityMutex prepareMutex;
    RecursivePriorityMutex installMutex;
    std::atomic<bool> prepareDeferred { false };
    uint64_t sourceRevision = 0;
    std::atomic<PluginPreparation*> pendingPreparation { nullptr };
    std::array<std::array<ModulationSource, SlotSourceTable::sourceCount>, slotCount> publishedSources;
    std::array<std::bitset<SlotSourceTable::sourceCount>, slotCount> changedSources;
    std::atomic<bool> changesPending { false };
    std::atomic<int32_t> blockCounter { 0 };
    std::array<SlotInfo, slotCount> slotInfos;
    // The working block the output stage writes the rack's output into; its planes are made once.
    AudioBlock outputBlock;
};

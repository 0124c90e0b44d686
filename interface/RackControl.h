#pragma once

#include "common/RecursivePriorityMutex.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "modules/framework/PluginWindowSlot.h"
#include "modules/framework/RackLayout.h"
#include "rack_api/SlotInfo.h"
#include "modules/framework/SlotSourceTable.h"
#include "modules/framework/VSTHostProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// What the interface drives of the rack: its slots and their knob sources, the layout, the careful way a module is
// put into a slot, the locks its editors take, and the tuning and input channel the modules set.
class RackControl
{
public:
    static constexpr int32_t slotCount = 100;
    static constexpr int32_t trackerSlot = 1;

    // A module put into a slot the careful way: built, compiled into the layout and prepared away from the audio
    // thread, then committed at the start of a block if nothing it depends on has moved meanwhile.
    struct PluginPreparation
    {
        explicit PluginPreparation (RackControl& owner) : player (&owner) {}

        RackControl* player;
        int32_t slot = 0;
        std::shared_ptr<SlotSourceTable> newSourceTable;
        SlotInfo slotInfo;
        std::shared_ptr<VSTHostProcessor> newProcessor;
        std::shared_ptr<VSTHostProcessor> replacedProcessor;
        NodeLocation location;
        int32_t expectedHostId = 0;
        CompiledRackLayout compiledLayout;
        bool layoutChanged = false;
        // Slot in the low 32 bits, record index in the high 32 bits.
        std::vector<uint64_t> sourceReferences;
        uint64_t sourceRevision = 0;
        int32_t blockCounter = 0;
        std::atomic<bool> committed { false };
        bool managerFlag = false;
        int32_t sampleRate = 0;
        PreparedListener listener;
        int32_t instrument = 0;
        bool applyInstrument = false;
        int32_t inputChannel = 0;
        bool applyInputChannel = false;
    };

    // Makes a preparation the calling thread's current one and restores the previous one on the way out.
    class PreparationScope
    {
    public:
        explicit PreparationScope (PluginPreparation* next) : previous (currentPreparation) { currentPreparation = next; }
        ~PreparationScope() { currentPreparation = previous; }
        PreparationScope (const PreparationScope&) = delete;
        PreparationScope& operator= (const PreparationScope&) = delete;

    private:
        PluginPreparation* previous;
    };

    // The stage after the chains, as the interface sees it.
    class OutputStage
    {
    public:
        virtual ~OutputStage() = default;
        // Message thread: shows the error a block met since the last call, if any.
        virtual void ShowBlockError() = 0;
    };

    virtual ~RackControl() = default;

    // Knob sources.
    virtual void PublishSources() = 0;
    virtual void PublishSourcesAndWait() = 0;
    // The table of a slot as the calling thread sees it: a preparation being prepared here stands for its slot.
    virtual SlotSourceTable* GetSourceTable (int32_t slot) const = 0;
    // Every writer of UI-side source records holds this while it writes, so publication never copies a torn
    // record.
    virtual RecursivePriorityMutex& GetSourceEditMutex() = 0;

    // Slots and layout.
    virtual std::shared_ptr<VSTHostProcessor> GetSlotProcessor (int32_t slot) const = 0;
    // Off the audio thread: an unprepared processor is prepared at the engine's rate and the previous one is retired.
    virtual void SetSlotProcessor (int32_t slot, std::shared_ptr<VSTHostProcessor> processor) = 0;
    virtual PluginWindowSlot& GetPluginWindow (int32_t slot) = 0;
    virtual SlotInfo& GetSlotInfo (int32_t slot) = 0;
    virtual bool CompileLayout (CompiledRackLayout& layout, const PluginPreparation* preparation) const = 0;
    virtual void SetLayout (const RackLayoutNode& layout) = 0;
    virtual NodeLocation LocateNode (const RackLayoutNode* node) = 0;
    virtual void ClearSlot (int32_t slot, bool resetSources) = 0;
    // Worker or message thread: copies the new sources to their audio side and prepares the processor. False when
    // the processor must be prepared on the message thread and that cannot be done from here.
    virtual bool PrepareForPlayback (PluginPreparation& preparation) = 0;
    // Flag: true on the audio thread, false on a preparing thread that holds the audio mutex.
    virtual void InstallPreparedPlugin (bool onAudioThread) = 0;
    // Holding the player and audio mutexes: takes over a layout compiled from a changed copy of the live tree. Located
    // positions are then looked up again, and a pending preparation must be compiled anew.
    virtual void AdoptLayout (CompiledRackLayout& compiled) = 0;
    // The preparation whose module is being built on the calling thread: module services read its pending slot data
    // through it. The command that owns the preparation sets it around its loader.
    static PluginPreparation*& CurrentPluginPreparation() { return currentPreparation; }
    virtual void SetPendingPreparation (PluginPreparation* preparation) = 0;
    virtual PluginPreparation* GetPendingPreparation() const = 0;
    // Takes the preparation out of the pending place unless it has been installed; on return no install of it is
    // under way. Waits at most for one install, which never waits itself: no player mutex is needed.
    virtual void WithdrawPreparation (PluginPreparation* preparation) = 0;

    // Only ever read by the audio thread under the audio mutex, or by others holding it.
    virtual const RackLayoutNode& GetLayoutRoot() const = 0;
    // Holding the player mutex: for growing a chain with empty places, which leaves every located position valid.
    virtual RackLayoutNode& GetLayoutRootForEdit() = 0;
    virtual uint64_t GetLayoutGeneration() const = 0;
    // Makes preparations made against the current layout stale.
    virtual void RaiseLayoutGeneration() = 0;
    virtual uint64_t GetLayoutRevision() const = 0;
    virtual uint64_t GetSourceRevision() const = 0;
    virtual int32_t GetBlockCounter() const = 0;
    virtual const MonoBuffer& GetInputCopy() const = 0;
    virtual float TakeSlotTime (int32_t slot) = 0;
    // Message thread: runs a prepare the host asked for while the rack was busy, if one is waiting.
    virtual void PrepareIfDeferred() = 0;
    // Message thread, for the pump: starts over every slot's processor whose output turned non-finite, so that it
    // plays again, and tells the user once per processor about non-finite samples it met.
    virtual void ServiceSampleGuards() = 0;
    // Message thread, at shut-down once no block runs and no command can change the rack: shuts every slot's
    // processor down and returns once none of their threads runs any more, since such a thread reads the rack, the
    // engine and the module API until it ends. The processors stay in their slots until the player goes.
    virtual void ShutdownSlots() = 0;

    // The lock order, outermost first; a thread takes a later lock while holding an earlier one, never the reverse:
    //   1. playerMutex: the rack's slots and layout (a rack edit section holds 1 and 2 throughout);
    //   2. audioMutex: held by the audio thread for a whole host block, and by whoever must keep blocks out;
    //   3. the player's prepareMutex: preparing and suspending the slots' processors;
    //   4. a processor's block lock (VSTHostProcessor), held while it prepares; the player's nextStageMutex; a module
    //      processor's moduleMutex, held while its face draws or its view resets (ModuleHostProcessor);
    //   5. the dedicated input, in this order: a tracker's dedicatedMutex, the engine's deviceMutex (the device and
    //      its listener), the tracker's configMutex (its analysis and worker) and then its inputMutex;
    //   6. leaves, held briefly and never across a call that takes another lock: a slot's processor lock, the
    //      player's install, source and source-edit mutexes, the interface's patch and command-queue locks (a command
    //      is prepared before the queue's lock is taken), the engine's nameMutex and queues.
    // The audio thread only ever try-locks and skips what it cannot take. The host's prepare only tries the audio
    // mutex: a patch loader holds it while it waits for the message thread, which may be the host's own thread.
    // Any other path that cannot follow the order tries the later lock and retries from the message thread.
    RecursivePriorityMutex playerMutex;
    RecursivePriorityMutex audioMutex;
    std::array<std::atomic<int32_t>, 6> stringTuning;
    std::atomic<int32_t> inputChannel { 0 };

private:
    static inline thread_local PluginPreparation* currentPreparation = nullptr;
};

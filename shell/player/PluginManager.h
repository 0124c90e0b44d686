#pragma once

#include "modules/framework/PluginWindowSlot.h"
#include "modules/framework/VSTHostProcessor.h"
#include "common/RecursivePriorityMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class AudioBlock;
class ModuleAPI;
class SkelmorEngine;
struct SkelmorFrame;

// One rack slot: the processor it holds and the per-block step that runs it. The block step reads a plain atomic
// pointer; whoever swaps the processor out off the audio thread waits until a block that may still be running it has
// returned before shutting it down or retiring it.
class PluginManager : public PluginWindowSlot
{
public:
    PluginManager() = default;
    // Shuts the processor down.
    ~PluginManager();
    PluginManager (const PluginManager&) = delete;
    PluginManager& operator= (const PluginManager&) = delete;

    // Off the audio thread.
    std::shared_ptr<VSTHostProcessor> GetProcessor() const;

    // Audio thread. The incoming frame goes through the note step; without one, the block step gets blockFrame.
    // A processor that was not prepared is not run here (preparing may allocate, lock or start threads): the
    // slot raises its unprepared flag and answers null. One that another thread is preparing answers null too.
    // One bad sample never silences the rack: a sample of the block that is not finite becomes 0 before the
    // processor hears it, and counts; a block the processor leaves with such a sample becomes silence and raises
    // the slot's reset request. Until the message thread has started the processor over, the slot is not run and
    // its block stays silent.
    SkelmorFrame* Process (AudioBlock& block, const int64_t* timeStamp, int32_t sampleRate, SkelmorFrame* incoming,
                           SkelmorFrame* blockFrame = nullptr);

    // Off the audio thread; zero when the slot is empty.
    ProcessorCapabilities QueryCapabilities() const;
    // Where Process runs, never beside it: tells the processor the host stream restarts.
    void ResetHostStream();

    // Stores the flag, swaps the processor in and answers the previous one. On the audio thread (or while the
    // audio thread cannot run the slot) the caller holds the lock TryLockProcessor gave it. The sample guard starts
    // over.
    std::shared_ptr<VSTHostProcessor> ExchangeProcessor (std::shared_ptr<VSTHostProcessor> next, bool managerFlag);
    std::unique_lock<RecursivePriorityMutex> TryLockProcessor();
    // Off the audio thread: returns once a block that may have read the previous processor has returned.
    void AwaitBlockInProgress() const;

    // Message thread, the pump's turn: carries out a raised reset request (the processor is prepared again, which
    // starts its state over) and tells the user once per processor that its input or output held samples that are
    // not finite. False when there was nothing to do.
    bool ServiceSampleGuard (ModuleAPI* messages);

    // Off the audio thread: an unprepared processor is prepared at the engine's rate, its hex-tracker answer
    // becomes the flag, and the previous processor is retired to the engine.
    void SetProcessor (std::shared_ptr<VSTHostProcessor> next);

    SkelmorEngine* engine = nullptr;
    // The slot's processor's answer to IsHexTracker; the MIDI converters read the input slot's.
    std::atomic<bool> flag { false };
    std::atomic<bool> metUnprepared { false };
    // The sample guard's counts since the processor came in: input samples replaced by 0, and output blocks
    // replaced by silence.
    std::atomic<int64_t> nonFiniteInputs { 0 };
    std::atomic<int64_t> nonFiniteOutputs { 0 };
    // Raised by the audio thread, lowered by the message thread once the processor has been started over.
    std::atomic<bool> resetRequested { false };

private:
    // Marks the span in which the one thread that runs the slot reads and uses the processor pointer.
    class BlockScope
    {
    public:
        explicit BlockScope (std::atomic<uint32_t>& e) : epoch (e) { epoch.fetch_add (1); }
        ~BlockScope() { epoch.fetch_add (1); }
        BlockScope (const BlockScope&) = delete;
        BlockScope& operator= (const BlockScope&) = delete;

    private:
        std::atomic<uint32_t>& epoch;
    };

    mutable RecursivePriorityMutex ownerMutex;
    std::shared_ptr<VSTHostProcessor> owner;
    std::atomic<VSTHostProcessor*> running { nullptr };
    // Odd while a block reads and runs the processor.
    std::atomic<uint32_t> blockEpoch { 0 };
    std::atomic<bool> inputReported { false };
};

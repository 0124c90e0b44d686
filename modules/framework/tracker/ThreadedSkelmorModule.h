#pragma once

#include "modules/framework/AudioBlock.h"
#include "rack_api/FixedList.h"
#include "modules/framework/HostStreamReset.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "common/OfflineWait.h"
#include "common/RecursivePriorityMutex.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>

class SkelmorQueue;
class Texture;

// One 128-sample frame of tracker input as it travels between threads.
struct TrackerInputFrame
{
    static constexpr int32_t maxChannels = 8;
    static constexpr int32_t frameLength = 128;

    // Valid channels: 1, 2 or 8 from a host block (0 for another layout), 0..8 from a dedicated device.
    uint32_t kind = 0;
    uint32_t tag = 0;
    uint32_t generation = 0;
    float samples[maxChannels][frameLength] {};
};

// The base of every tracker module. The subclass supplies the analysis of 128- or 256-sample hops; this class runs
// it in the host audio thread (mode 1), on its own worker thread (mode 2) or on a dedicated input device's thread
// (mode 3), and hands the host exactly one frame per block without ever waiting on the analysis. An analysis that
// throws on the worker stops the worker and silences the module; the failure is logged on the message thread.
class ThreadedSkelmorModule : public SkelmorModule, public HostStreamReset, private juce::Thread, private juce::AsyncUpdater
{
public:
    enum Mode : int32_t { stoppedMode = 0, inThreadMode = 1, workerMode = 2, dedicatedInputMode = 3 };

    static constexpr int32_t ringCapacity = 17;
    static constexpr int32_t pendingCapacity = 16;
    static constexpr int32_t recoveryBlocks = 100;

    ThreadedSkelmorModule (ModuleAPI& moduleApi, int32_t channels, bool useWorker);
    ~ThreadedSkelmorModule() override;

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    void ObserveFrame (SkelmorFrame* output) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void Shutdown() override;
    void ResetHostStream() override;

    virtual void RequestReconfigure();
    // 128 or 256; any other value disables the analysis.
    virtual int32_t GetHopSize() { return 256; }
    // Sets the analysis up for the rate, before the thread that is to analyse starts; may allocate.
    virtual void Configure (int32_t sampleRate) = 0;
    // On the analysing thread when the host stream restarts: clears the analysis's state in place at the rate it was
    // configured for. Configures again unless the subclass can do it without allocating.
    virtual void ResetAnalysis() { Configure (runningRate); }
    // Called instead of Configure when the module cannot run.
    virtual void ReleaseAnalysis() {}
    virtual uint32_t GetInputLayoutTag() { return 0; }
    virtual SkelmorFrame* AnalyseHop128 (AudioBlock&) { return nullptr; }
    virtual SkelmorFrame* AnalyseHop256 (AudioBlock&) { return nullptr; }
    // In modes 1 and 2, at the end of Process, so the subclass can change the block's audio.
    virtual void ProcessOutputAudio (AudioBlock&) {}
    // Writes one block of device channels into the queue's first ring as the queue's channels; false when it has
    // no room or the block is empty.
    virtual bool QueueDedicatedInput (const float* const* inputs, int32_t inputCount, int32_t sampleCount,
                                      SkelmorQueue& target);
    virtual bool IsNonRealtime() { return false; }
    virtual void ReadInputFrame (const TrackerInputFrame& in, TrackerInputFrame& out) { out = in; }
    virtual void RunWorker();
    // On the worker, each time it has taken every queued frame off the ring and is about to wait for more.
    virtual void WorkerIdle() {}

    int32_t GetMode() const { return mode; }
    bool WorkerFailed() const { return workerFailed.load(); }
    int32_t GetRunningRate() const { return runningRate; }
    // An offline block's wait for a prepare or device change that holds the analysis.
    const OfflineWait& GetOfflineWait() const { return offlineWait; }

    // Tests only: the worker starts at normal priority, so mode 2 never depends on the machine's real-time rights.
    static std::atomic<bool> forceNormalPriorityWorker;

    // 100 after a recovery, counting down per block; faces read it.
    std::atomic<int32_t> countdown { 0 };
    const int32_t channels;
    const bool useWorker;
    std::atomic<Texture*> modeLabel { nullptr };
    SkelmorFrame outputFrame;

protected:
    template <typename Slot>
    struct Ring
    {
        // One producer thread and one consumer thread; a write needs two free places, so at most 16 are used.
        int32_t Used() const
        {
            const int32_t used = writeIndex.load (std::memory_order_acquire) - readIndex.load (std::memory_order_acquire);
            return used < 0 ? used + ringCapacity : used;
        }

        bool AcceptsWrite() const { return ringCapacity - Used() >= 2; }
        Slot& WritePlace() { return slots[(size_t) writeIndex.load (std::memory_order_relaxed)]; }
        void Publish() { writeIndex.store ((writeIndex.load (std::memory_order_relaxed) + 1) % ringCapacity, std::memory_order_release); }
        Slot& At (int32_t offset) { return slots[(size_t) ((readIndex.load (std::memory_order_relaxed) + offset) % ringCapacity)]; }
        void Advance (int32_t n) { readIndex.store ((readIndex.load (std::memory_order_relaxed) + n) % ringCapacity, std::memory_order_release); }
        void DiscardAll() { readIndex.store (writeIndex.load (std::memory_order_acquire), std::memory_order_release); }

        void Clear()
        {
            readIndex.store (0);
            writeIndex.store (0);
        }

        std::array<Slot, ringCapacity> slots {};
        std::atomic<int32_t> readIndex { 0 };
        std::atomic<int32_t> writeIndex { 0 };
    };

    struct InputSlot
    {
        TrackerInputFrame frame;
        // Monotonic nanoseconds when the host queued the frame.
        uint64_t queuedAt = 0;
    };

    struct OutputSlot
    {
        // The input audio behind this result; filled only in mode 3 at the engine's rate.
        TrackerInputFrame audio;
        uint32_t tag = 0;
        uint32_t generation = 0;
        bool hopComplete = false;
        SkelmorFrame frame;
    };

    // The period of one block, on a monotonic clock. Linux has no audio work intervals to join, so this only keeps
    // each frame's deadline.
    struct WorkInterval
    {
        static uint64_t Now();
        uint64_t intervalTicks = 0;
    };

    // The caller holds configMutex.
    void StartWorker (int32_t newMode, int32_t rate);
    void StopWorker();
    // Assembles hops from input frames and runs the analysis when one is complete.
    SkelmorFrame* AnalyseStep (const TrackerInputFrame& in, bool& hopComplete);
    // Analyses one input frame off the host thread and publishes exactly one result, unless the frame is stale.
    void AnalyseAndPublish (const TrackerInputFrame& in);

    RecursivePriorityMutex configMutex;
    OfflineWait offlineWait;
    int32_t mode = stoppedMode;
    int32_t preparedRate = 0;
    int32_t runningRate = 0;
    std::array<Texture*, 3> modeLabels {};
    std::unique_ptr<WorkInterval> workInterval;
    RecursivePriorityMutex inputMutex;
    bool lastBlockOffline = false;
    Ring<InputSlot> inputRing;
    Ring<OutputSlot> outputRing;
    std::unique_ptr<SkelmorFrame[]> pendingFrames;
    int32_t pendingCount = 0;
    std::atomic<bool> inputOverflow { false };
    std::atomic<bool> resync { false };
    AudioBlock hopBlock128 { AudioBlock::none, 128 };
    AudioBlock hopBlock256 { AudioBlock::none, 256 };
    TrackerInputFrame stagingFrame;
    int32_t hopSize = 128;
    int32_t hopFill = 0;
    int32_t hopInputKind = -1;
    std::atomic<int32_t> generation { 0 };
    int32_t hostGeneration = 0;
    uint32_t hostTag = 0;
    int32_t configuredGeneration = 0;
    int32_t observedGeneration = 0;
    int32_t missCount = 0;
    int32_t silentChannels = 1;

private:
    // Holds every pending frame, up to 16 results and the newest one, so a burst never writes past its end.
    using MergeList = FixedList<const SkelmorFrame*, 2 * pendingCapacity + 1>;

    void run() override { RunWorker(); }
    void handleAsyncUpdate() override;
    // Worker thread: the analysis threw.
    void FailWorker (std::string what);
    void Deliver (const SkelmorFrame& frame);
    void Merge (AudioBlock& block, int32_t resultCount, bool replaceAudio);
    void SilenceBlock (AudioBlock& block) const;
    void CopyAudioIntoBlock (const TrackerInputFrame& audio, AudioBlock& block);
    void DrawModeLabels();
    static void FillFrame (AudioBlock& block, TrackerInputFrame& frame);
    static bool SameNotes (const SkelmorFrame& a, const SkelmorFrame& b);

    // Wakes the worker; releasing never locks, so the host thread may do it every block.
    std::counting_semaphore<> workReady { 0 };
    std::atomic<bool> workerFailed { false };
    // Written by the worker before workerFailed is set, read on the message thread after.
    std::string failure;
};

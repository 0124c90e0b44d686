#pragma once

#include "common/OfflineWait.h"
#include "dsp/audiotools/NoiseGate.h"
#include "dsp/namamp/AbstractToneStack.h"
#include "dsp/namamp/NAMProcessor.h"
#include "dsp/namamp/ToneStackKind.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "modules/framework/HostStreamReset.h"
#include "modules/framework/ThreadedModuleHostProcessor.h"
#include "modules/framework/ModuleLogLine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class DedicatedInputSource;
class JuceSkelmorQueue;
struct LoadData;

// "Neural Amp": the guitar through a noise gate, a neural amp model from a ".nam" file and a tone stack, with input
// and output gains. The model never runs on the audio thread: the audio side copies each block into the module's
// two-channel queue and takes back the worker's result for a block written earlier; the worker (the node's thread)
// runs the gate, model and tone stack per channel. A host block is run as engine blocks back to back, all in one
// callback, so as many blocks as one host block holds are in flight: the block written that many blocks before is
// the one played, which leaves the worker a whole host block's time for each. That delay, with the model's rate
// conversion, is the latency the amp adds, which the host is told.
//
// A model file is built into a complete processing state on the loading thread (every tone stack included) and
// published by an atomic exchange; the worker takes it at the start of its next block and retires the old one,
// which the face hands to the message thread (or the next load releases): the worker neither allocates, frees nor
// logs. Knob values reach the worker only through the parameter sources, which it reads and smooths every block,
// and the tone-stack choice through one atomic: the face never touches what the worker runs. At a new state's first
// block and after a host reset the worker settles the channels where a long silence would leave them, so that a
// render needs no pre-roll; blocks written before a reset are dropped unplayed, by the worker too.
//
// While the host renders offline the audio side waits for the worker instead, until it has done the block however
// busy the machine is (only a hang times out), so that a bounce holds every block, as late as a live render's.
class NAMModule final : public FileBasedSkelmorModule, public HostStreamReset
{
public:
    enum Parameter : int32_t
    {
        enableParameter = 0,
        inputParameter = 1,
        gateParameter = 2,
        outputParameter = 3,
        bassParameter = 5,
        middleParameter = 6,
        trebleParameter = 7
    };
    static constexpr int64_t embedLimitBytes = 10000000;
    static constexpr int32_t queueChannels = 2;
    static constexpr int32_t workerBlock = 128;
    // Blocks in flight at most: host blocks of up to 2048 engine frames keep up.
    static constexpr int32_t maxBlocksInFlight = 16;
    static constexpr const char* underflowText = "Neural Amp underflow";

    class ToneStackSelector final : public SkelmorModule::DarkSlotMachineSelector
    {
    public:
        ToneStackSelector() : DarkSlotMachineSelector (1) {}
        int32_t Count() override;
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { value.exchange (item); }
        int32_t Current() override { return value.load(); }

        std::atomic<int32_t> value { 1 };
    };

    // One channel's gate, runner and smoothed knobs.
    struct NAMChannel
    {
        NAMChannel();
        NAMChannel (const NAMChannel&) = delete;
        NAMChannel& operator= (const NAMChannel&) = delete;

        float smoothed[3] { 0.5f, 0.5f, 0.5f };
        float applied[3] { -0.5f, -0.5f, -0.5f };
        double gateThreshold = -90.0;
        double sampleRate = 0.0;
        int32_t blockSize = 0;
        nam_processor::NAMProcessor runner;
        dsp::noise_gate::Trigger trigger { workerBlock };
        dsp::noise_gate::Gain gain;
    };

    // The processing state built for one model file.
    struct NAMPimpl
    {
        // A ".bookmark" path is resolved and its file copied into the data folder's Temp folder first; a file that
        // cannot be had leaves every channel without a model.
        NAMPimpl (int32_t count, double rate, std::string path, const std::string& instanceFolder);

        NAMChannel channels[6];
        int32_t channelCount;
        std::string modelPath;
        // Why the channels hold no model, when they hold none: the rule the file or its bookmark breaks.
        std::string refusal;
        // Every kind's tone stack per queue channel, built with the state; toneStacks are the kind in use's.
        std::unique_ptr<AbstractToneStack> builtToneStacks[2][ToneStackKind::count];
        AbstractToneStack* toneStacks[2] {};
        // The worker's: whether it has settled the state at the knobs.
        bool settled = false;
        // The engine frames by which its models' output trails their input: their rate conversion.
        int32_t modelLatency = 0;
    };

    // The model file at path (none when empty) and the saved state; the engine, when given, tells offline rendering.
    NAMModule (ModuleAPI& moduleApi, const std::string& path, const LoadData& state,
               const DedicatedInputSource* engine = nullptr);
    ~NAMModule() override;

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    bool ProcessThreadBlock (int32_t channel, MonoBuffer& block) override;
    void LoadFile (const std::string& path) override;
    // The audio thread: the worker brings its state to rest before its next block, its models prewarmed; no block
    // written before is played.
    void ResetHostStream() override;

    // Blocks in flight for host blocks of up to largestHostBlock engine frames (0 when unknown).
    static int32_t BlocksInFlight (int32_t largestHostBlock);
    // Any thread: the engine frames by which the amp's output trails its input: the blocks in flight and the model's
    // rate conversion.
    int32_t GetAddedLatency();

    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& sprite, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    bool SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources) override;
    bool LoadState (const LoadData& state) override;

    // The knob's value text as the face draws it ("-100dB", "0dB", "50"); empty for other parameters.
    static std::string ValueText (int32_t index, float value);

    const std::string& GetModelPath() const { return modelPath; }
    // Blocks the audio side has found no processed audio for, since construction, the silent ones it starts with among
    // them.
    int64_t GetUnderflowCount() const { return underflows.load(); }
    const OfflineWait& GetOfflineWait() const { return offlineWait; }
    // The face's thread: hands a state the worker set aside to the message thread to free.
    void RetireToMessageThread();
    // Worker thread, or a test between blocks: the state the worker processes with.
    const NAMPimpl* GetCurrentState() const { return current.get(); }
    bool HasPendingState() const { return pending.load() != nullptr; }
    // A replaced state the worker has set aside and nobody has released yet.
    bool HasRetiredState() const { return retired.load() != nullptr; }
    int32_t GetKindInUse() const { return kindInUse.load(); }

    ToneStackSelector toneStackSelector;

private:
    void SelectTones (NAMPimpl& state, int32_t kind);
    // Brings every channel to where a long silence would leave it: the knobs' smoothing at the knobs, the gate closed,
    // the tone stacks at the knobs with no memory of audio, and, when asked, the models reset and prewarmed (a newly
    // loaded model was prewarmed by its load).
    void Settle (NAMPimpl& state, bool resetModels);
    // Not on the audio or worker thread.
    void ReleaseRetired();
    float KnobValue (int32_t index, bool audioSide);

    std::string modelPath;
    const DedicatedInputSource* engine;
    std::atomic<double> rate { 0.0 };
    std::unique_ptr<NAMPimpl> current;
    std::atomic<NAMPimpl*> pending { nullptr };
    // The model latency of the state last built, which the worker plays from its next block.
    std::atomic<int32_t> modelLatency { 0 };
    std::atomic<NAMPimpl*> retired { nullptr };
    MonoBuffer lastOutput;
    std::atomic<int32_t> kindInUse { 0 };
    Texture* selectorTexture = nullptr;

    // Blocks are numbered in the order the audio side writes them, which is the order the worker takes them and
    // answers them in: each with a result, except those it took before it had any state. So a result's number is
    // the results taken before it plus the blocks left unanswered.
    // Audio side:
    void RestartPipeline();
    // Puts the result of the block numbered wanted into outputs when it is there, after dropping older ones.
    bool TakeResult (JuceSkelmorQueue& ring, int64_t wanted, float* const* outputs, int32_t frames);
    void LogLateBlocks();
    static constexpr int64_t noBlock = -1;   // a call since the pipeline's start that wrote nothing
    static constexpr int64_t lostBlock = -2; // a call whose block did not fit into the queue
    int32_t blocksInFlight = 0;
    bool restartPending = true;
    int64_t blocksWritten = 0;
    int64_t resultsTaken = 0;
    // The first block of the pipeline's start: results of blocks before it are dropped.
    int64_t firstBlock = 0;
    // The numbers of the blocks the last calls wrote, by call.
    int64_t writtenBy[maxBlocksInFlight + 1] {};
    int64_t calls = 0;
    std::atomic<int64_t> underflows { 0 };
    // Underflows because the worker, holding a state, fell behind, and those logged; when the last were logged.
    int64_t lateBlocks = 0;
    int64_t loggedLateBlocks = 0;
    std::chrono::steady_clock::time_point lastLateLog {};
    ModuleLogLine logLine;
    OfflineWait offlineWait;
    // Audio side to the worker: host resets asked for, and the first block after the last.
    std::atomic<int64_t> resetRequests { 0 };
    std::atomic<int64_t> restartBlock { 0 };
    // The worker's: blocks left unanswered, for want of a state; whether it has had one.
    std::atomic<int64_t> unansweredBlocks { 0 };
    std::atomic<bool> workerHasState { false };
    int64_t workerBlocks = 0;
    int64_t resetsTaken = 0;
    // Whether the block on its channels came before the last reset.
    bool cycleDropped = false;
};

// The rack node "Neural Amp"; its worker runs the module's queue loop.
class NAMProcessor final : public ThreadedModuleHostProcessor
{
public:
    NAMProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state, const std::string& modelPath = {},
                  const DedicatedInputSource* engine = nullptr);

    NAMModule& GetNeuralAmp() const { return *static_cast<NAMModule*> (module); }
    int GetAddedLatency() override { return GetNeuralAmp().GetAddedLatency(); }
};

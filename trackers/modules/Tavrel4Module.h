#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/framework/tracker/DirectInputThreadedSkelmorModule.h"
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "trackers/modules/OutputNoteSummary.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class FFT;
class DedicatedInputSource;
struct LoadData;
struct TrackerEngineHandle;
struct TrackerFrame;

// The guitar tracker that runs the tracker library ("Tavrel 4"): both engine kinds of the library are built for the
// rate and the model knob picks the one that hears the 128-sample hops. Each library note drives one voice, found
// again hop after hop by the note's key; the voices' levels, harmonics and brightness come from the module's own
// 2048-point spectrum of the input, and a gate on that level decides which notes may start.
class Tavrel4Module : public DirectInputThreadedSkelmorModule
{
public:
    static constexpr int32_t enableParameter = 0;
    static constexpr int32_t modelParameter = 1;
    static constexpr int32_t gainParameter = 2;
    static constexpr int32_t gateParameter = 6;
    static constexpr int32_t spectrumSize = 2048;
    static constexpr int32_t maxVoices = 8;

    // Builds one engine of the library's C interface: a kind (0 or 1) at a rate; null when it cannot.
    using EngineFactory = TrackerEngineHandle* (*) (int kind, double sampleRate);

    // The model reel; its choice is the model knob.
    class ModelSelector : public SkelmorModule::DarkSlotMachineSelector
    {
    public:
        explicit ModelSelector (Tavrel4Module& owner) : DarkSlotMachineSelector (1), module (owner) {}

        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        Tavrel4Module& module;
    };

    // The knobs start from the interface's input preferences; a saved state then overrides them.
    Tavrel4Module (ModuleAPI& moduleApi, DedicatedInputSource& input, const LoadData& state,
                   EngineFactory factory = nullptr);
    ~Tavrel4Module() override;

    // The note id a new voice takes from the process-wide counter's value v: its low 28 bits with bit 28 set.
    static int32_t NoteIdFromCounter (int32_t v);
    // The gate's start level for a knob value g: 200·sqrt(10^((48g − 72)/20)), 0 when g is 0 or less.
    static float StartThreshold (float g);

    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void ObserveFrame (SkelmorFrame* output) override;

    int32_t GetHopSize() override { return 128; }
    void Configure (int32_t rate) override;
    // Restarts the running engine from silence and ends every voice; builds nothing.
    void ResetAnalysis() override;
    void ReleaseAnalysis() override;
    uint32_t GetInputLayoutTag() override { return modeWord.load (std::memory_order_acquire); }
    SkelmorFrame* AnalyseHop128 (AudioBlock& hop) override;

    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;

    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Evaluates the knobs of the audio side (true) or the user interface (false) into the gain, gate and mode.
    void ReadKnobs (bool audioSide);

    // 0 off, 1 the first model (engine kind 0), 2 the second (engine kind 1).
    int32_t GetMode() const { return (int32_t) (modeWord.load (std::memory_order_relaxed) & 3u); }
    uint32_t GetModeWord() const { return modeWord.load (std::memory_order_relaxed); }
    float GetInputGain() const { return inputGain.load (std::memory_order_relaxed); }
    float GetGate() const { return gate.load (std::memory_order_relaxed); }
    float GetInputLevel() const { return inputLevel.load (std::memory_order_relaxed); }
    float GetNoteLevel() const { return noteLevel.load (std::memory_order_relaxed); }
    // Analysis thread: whether both engines exist, and which one runs (-1 for none).
    bool HasEngines() const { return state != nullptr; }
    int32_t GetActiveEngine() const;
    TrackerEngineHandle* GetEngine (int32_t kind) const;
    // Set when the engines could not be built at a rate they support.
    bool EnginesFailed() const { return enginesFailed.load(); }
    OutputNoteSummary GetNoteSummary() const;

private:
    struct NoteBinding
    {
        uint64_t key = 0;
        int32_t nid = 0;
    };
    struct EngineState;
    struct EngineStateRelease { void operator() (EngineState* state) const; };

    // Logs the failed construction on the message thread, once.
    class FailureNotice : private juce::AsyncUpdater
    {
    public:
        explicit FailureNotice (ModuleAPI& moduleApi) : api (moduleApi) {}
        ~FailureNotice() override { cancelPendingUpdate(); }
        void Post() { triggerAsyncUpdate(); }

    private:
        void handleAsyncUpdate() override;
        ModuleAPI& api;
        bool logged = false;
    };

    void SetParameter (int32_t index, float value);
    void ReleaseEngineState();
    // Ends every voice and restarts the running engine from silence; the engine stays active.
    void ClearTracking();
    // Mixes the hop into 128 gained and clamped mono samples and meters them.
    void MixHop (const AudioBlock& hop, float* mono);
    void ComputeSpectrum();
    void ConvertNotes (const TrackerFrame& frame);
    void DrawMeterShape();

    EngineFactory createEngine;
    TrackerInputDcBlocker dcBlocker;
    std::unique_ptr<EngineState, EngineStateRelease> state;
    SkelmorFrame trackedFrame;
    std::atomic<uint32_t> modeWord { 1 };
    uint32_t seenModeWord = 0;
    std::atomic<float> inputGain { 1.0f };
    std::atomic<float> gate { 0.0f };
    std::atomic<float> noteLevel { 0.0f };
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<bool> enginesFailed { false };
    // The rate of the last failed build (0: none); only the analysing thread touches it.
    int32_t failedRate = 0;
    FailureNotice failureNotice;

    ModelSelector modelSelector { *this };

    SharedOutputNoteSummary noteSummary;
    OutputNoteSummary observedSummary;
    std::atomic<int32_t> summaryGeneration { 0 };
    Texture* meterTexture = nullptr;
    float meterPoints[4 * OutputNoteSummary::maxNotes] {};
    float meterLevels[8 * OutputNoteSummary::maxNotes] {};
};

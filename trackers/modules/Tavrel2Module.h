#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/framework/tracker/DirectInputThreadedSkelmorModule.h"
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "trackers/modules/OutputNoteSummary.h"
#include "trackers/modules/RecognitionProcessorBuilder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class HighwayTrackerModule;
class ModuleEngine;
struct LoadData;

// The default guitar tracker of the rack ("Tavrel 3"): gains and meters each 256-sample hop and runs the recognition
// processors of its tracking model on it ("Monophonic", "No Bends", "Expressive"). Processors are rebuilt for every
// change of rate, model or lowest string note on the builder's thread and swapped in at the start of a hop; until
// the new ones are there, the old ones keep tracking. A break in the host's stream clears them in place.
class Tavrel2Module : public DirectInputThreadedSkelmorModule
{
public:
    static constexpr int32_t modelParameter = 1;
    static constexpr int32_t gainParameter = 2;
    static constexpr int32_t gateParameter = 6;
    static constexpr int32_t noiseFloorParameter = 8;
    static constexpr int32_t socketParameter = 9;

    // The tracking-model reel; its choice is parameter 1.
    class PolyphonySelector : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit PolyphonySelector (Tavrel2Module& owner) : SlotMachineSelector (1), module (owner) {}

        int32_t Count() override { return 3; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        Tavrel2Module& module;
    };

    // The reel of the lowest string's note, C2 to E2; its choice is the interface's tuning of string 0.
    class StringTuningSelector : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit StringTuningSelector (Tavrel2Module& owner) : SlotMachineSelector (1), module (owner) {}

        int32_t Count() override { return 5; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        Tavrel2Module& module;
    };

    Tavrel2Module (ModuleAPI& moduleApi, ModuleEngine& engine, const LoadData& state);
    ~Tavrel2Module() override;

    // floor(2 v + 0.5): 0 gives model 1, 1 model 2, anything else model 3.
    static int32_t ModelFromKnob (float v);
    // The interface's note of string 0 as the tracker uses it: 36 to 40.
    static int32_t LowestStringNote (int32_t preference);
    // "C2" for 36.
    static std::string NoteName (int32_t note);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void ObserveFrame (SkelmorFrame* output) override;

    int32_t GetHopSize() override { return 256; }
    void Configure (int32_t rate) override;
    // Clears the processors in use in place, so that the next hops are tracked as by processors just built.
    void ResetAnalysis() override;
    void ReleaseAnalysis() override;
    SkelmorFrame* AnalyseHop128 (AudioBlock& hop) override;
    SkelmorFrame* AnalyseHop256 (AudioBlock& hop) override;

    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;

    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Read on the host thread from the knobs and the interface, once per block.
    int32_t GetRequestedModel() const { return requestedModel.load (std::memory_order_relaxed); }
    int32_t GetLowestStringNote() const { return lowestStringNote.load (std::memory_order_relaxed); }
    float GetInputGain() const { return inputGain.load (std::memory_order_relaxed); }
    float GetGate() const { return gate.load (std::memory_order_relaxed); }
    float GetNoiseFloorDb() const { return noiseFloorDb.load (std::memory_order_relaxed); }
    // The model and lowest note of the processors in use; 0 before the first ones are in.
    int32_t GetAppliedModel() const { return appliedModel.load (std::memory_order_relaxed); }
    int32_t GetAppliedLowestNote() const { return appliedLowestNote.load (std::memory_order_relaxed); }
    float GetInputRms() const { return inputRms.load (std::memory_order_relaxed); }
    float GetIndicatorLevel() const { return indicatorLevel.load (std::memory_order_relaxed); }
    bool IsWarningShown() const { return warningShown; }
    // The string meters' copy of the last observed frame.
    OutputNoteSummary GetNoteSummary() const;

private:
    void ReadParameters (bool audioSide);
    // At a hop boundary on the analysis thread: puts processors for the wanted setup in place when they are ready,
    // and asks for them otherwise. After a configuration, processors that have analysed anything are replaced.
    void UpdateRecognitionProcessors (bool configuring);
    // Applies the input gain to the hop in place and measures the level of its mono mix.
    void GainAndMeter (AudioBlock& hop);
    void SetParameter (int32_t index, float value);
    void DrawLabel();
    void DrawMeterShape();

    std::atomic<int32_t> requestedModel { 3 };
    std::atomic<int32_t> lowestStringNote { 40 };
    std::atomic<float> inputGain { 1.0f };
    std::atomic<float> gate { 0.0f };
    std::atomic<float> noiseFloorDb { -90.0f };
    std::atomic<float> indicatorLevel { 0.0f };
    std::atomic<float> inputRms { 0.0f };
    std::atomic<int32_t> appliedModel { 0 };
    std::atomic<int32_t> appliedLowestNote { 0 };

    // Analysis thread only (under the framework's mutexes).
    float lastGate = -1.0f;
    int32_t sampleRate = 44100;
    SkelmorFrame trackedFrame;
    SkelmorFrame resultFrame;
    std::unique_ptr<RecognitionProcessorSet> processors;
    // The expressive model's companions: the spectrum module and the highway tracker that reads it.
    std::unique_ptr<DFTModule> dftModule;
    std::unique_ptr<HighwayTrackerModule> highwayTracker;
    SkelmorFrame lowNoteFrame;
    RecognitionSetup requestedSetup;
    bool requestPending = false;
    bool freshWanted = false;
    float mono[256] {};
    TrackerInputDcBlocker dcBlocker;
    float recogniserInput[256] {};

    RecognitionProcessorBuilder builder;

    SharedOutputNoteSummary noteSummary;
    OutputNoteSummary observedSummary;
    std::atomic<int32_t> summaryGeneration { 0 };

    PolyphonySelector polyphonySelector { *this };
    StringTuningSelector stringTuningSelector { *this };
    Texture* tuningSelectorTexture = nullptr;
    Texture* labelTexture = nullptr;
    Texture* meterTexture = nullptr;
    float meterPoints[4 * OutputNoteSummary::maxNotes] {};
    float meterLevels[8 * OutputNoteSummary::maxNotes] {};
    bool warningShown = false;
};

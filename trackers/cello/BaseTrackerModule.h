#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/framework/tracker/ThreadedSkelmorModule.h"
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "trackers/modules/OutputNoteSummary.h"
#include "trackers/modules/TrackerFaceParts.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class DFTModule;
class FinalTracker3Module;

// The base of the cello tracker: applies the INPUT GAIN knob and measures the input level on the audio thread, and
// every 256 samples (on the threaded base's worker, or in the audio thread) runs the spectrum module and then the
// note tracker with the NOISE FLOOR, GATE and polyphony knobs. Its face shows the notes against the lowest note,
// the three knobs with their meters and help texts, and the lowest-note reel of the instrument's range.
class BaseTrackerModule : public ThreadedSkelmorModule
{
public:
    static constexpr int32_t polyphonyParameter = 1;
    static constexpr int32_t gainParameter = TrackerFaceParts::gainKnob;
    static constexpr int32_t gateParameter = TrackerFaceParts::gateKnob;
    static constexpr int32_t noiseFloorParameter = TrackerFaceParts::noiseFloorKnob;
    static constexpr int32_t socketParameter = TrackerFaceParts::socketKnob;

    static constexpr const char* gainHelp = "Leave this at 0 dB and use the gain on your interface instead! Make sure "
                                            "you can play the full dynamic range, but without clipping.";
    static constexpr const char* gateHelp = "Notes will trigger when the indicator is above the gate. Set this low for "
                                            "low latency and high responsiveness.";
    static constexpr const char* noiseFloorHelp = "Set input gain first. Experimental: Below this noise floor, notes "
                                                  "will not be tracked.";

    // "MONOPHONIC" or "DUOPHONIC", kept in the polyphony knob as 0 or 1.
    class PolyphonySelector : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit PolyphonySelector (BaseTrackerModule& owner) : SlotMachineSelector (1), module (owner) {}

        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        BaseTrackerModule& module;
    };

    // The instrument's range: "E1 BASS" 28..83, "C2 CELLO" 36..91, "C3 VIOLA" 48..100, "G3 VIOLIN" 55..100.
    class LowestNoteSelector : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit LowestNoteSelector (BaseTrackerModule& owner) : SlotMachineSelector (1), module (owner) {}

        int32_t Count() override { return 4; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        BaseTrackerModule& module;
    };

    // renderMode, where given, tells whether the host renders offline: then every hop is analysed in the block,
    // however much faster than real time the blocks come, as a worker would drop what it could not keep up with.
    BaseTrackerModule (ModuleAPI& moduleApi, bool useWorker, const DedicatedInputSource* renderMode = nullptr);
    ~BaseTrackerModule() override;

    bool IsNonRealtime() override;

    // The highest note that goes with a lowest note.
    static int32_t HighestNoteFor (int32_t lowest) { return std::min (lowest, 45) + 55; }
    void SetLowestNote (int32_t lowest);

    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void Configure (int32_t rate) override;
    void ReleaseAnalysis() override;
    SkelmorFrame* AnalyseHop256 (AudioBlock& block) override;

    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    static std::string GainText (float v);

    // Read by the analysis every hop, written whole by the reel and by a loaded state.
    std::atomic<int32_t> lowestNote { 36 };
    std::atomic<int32_t> highestNote { 91 };
    int32_t instrument = 30;
    // Analysis thread: the rate of the last Configure, 0 when the module cannot run.
    int32_t configuredRate = 44100;
    std::unique_ptr<DFTModule> spectrumModule;
    std::shared_ptr<FinalTracker3Module> noteTracker;
    std::atomic<float> inputLevel { 0.0f };
    SharedOutputNoteSummary noteSummary;
    PolyphonySelector polyphonySelector { *this };
    LowestNoteSelector lowestNoteSelector { *this };

protected:
    void SetParameter (int32_t index, float value);

private:
    void DrawHelp (int32_t knob);

    Texture* reelTexture = nullptr;
    Texture* helpTexture = nullptr;
    // Which knob's help shows: 2, 6 or 8, 0 for the instrument picture, -1 before the first frame.
    int32_t shownHelp = -1;
    float mix[AudioBlock::maxSamples] {};
    TrackerInputDcBlocker dcBlocker;
    SkelmorFrame hopFrame;
    float meterPointsA[2 * 2 * OutputNoteSummary::maxNotes] {};
    float meterPointsB[4 * 2 * OutputNoteSummary::maxNotes] {};

    const DedicatedInputSource* const renderMode;
};

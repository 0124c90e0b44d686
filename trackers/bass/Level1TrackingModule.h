#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/framework/tracker/DirectInputThreadedSkelmorModule.h"
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "trackers/bass/Level1Analysis.h"
#include "trackers/modules/OutputNoteSummary.h"
#include "trackers/modules/TrackerFaceParts.h"

#include <atomic>
#include <cstdint>
#include <string>

// The base of the rack's bass tracker: one or two notes at a time from the lowest note up, analysed every 128
// samples (Level1Analysis) on the threaded base's worker, with an INPUT GAIN and a GATE knob that also set the
// interface's input gain and gate, a polyphony reel and a note display. The subclass names the lowest note.
class Level1TrackingModule : public DirectInputThreadedSkelmorModule
{
public:
    static constexpr int32_t polyphonyParameter = 1;
    static constexpr int32_t gainParameter = TrackerFaceParts::gainKnob;
    static constexpr int32_t gateParameter = TrackerFaceParts::gateKnob;
    static constexpr int32_t noiseFloorParameter = TrackerFaceParts::noiseFloorKnob;
    static constexpr int32_t buttonParameter = TrackerFaceParts::socketKnob;
    static constexpr int32_t instrument = 20;

    // "MONOPHONIC" or "DUOPHONIC": the module's polyphony, 1 or 2.
    class PolyphonySelector : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit PolyphonySelector (Level1TrackingModule& owner) : SlotMachineSelector (1), module (owner) {}

        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        Level1TrackingModule& module;
    };

    Level1TrackingModule (ModuleAPI& moduleApi, DedicatedInputSource& input);
    ~Level1TrackingModule() override;

    // The lowest MIDI note the tracker covers; read when configuring and every hop.
    virtual int32_t GetLowestNote() = 0;

    int32_t GetHopSize() override { return 128; }
    void Configure (int32_t rate) override;
    void ResetAnalysis() override;
    void ReleaseAnalysis() override;
    SkelmorFrame* AnalyseHop128 (AudioBlock& block) override;

    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // "%ddB" of the knob's whole decibels.
    static std::string GainText (float v);
    // The gate knob's value as the template level it asks for.
    static float GateThreshold (float v) { return v / 10.0f * 2.0f; }

    std::atomic<int32_t> polyphony { 2 };
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<float> templateLevel { 0.0f };
    SharedOutputNoteSummary noteSummary;

    // Analysis thread only.
    Level1Analysis analysis;

protected:
    PolyphonySelector polyphonySelector { *this };
    Texture* reelTexture = nullptr;

private:
    void SetParameter (int32_t index, float value);

    TrackerInputDcBlocker dcBlocker;
    float mix[AudioBlock::maxSamples] {};
    float bankInput[AudioBlock::maxSamples] {};
    Texture* pictureTexture = nullptr;
    int32_t pictureState = -1;
    float meterPointsA[2 * 2 * OutputNoteSummary::maxNotes] {};
    float meterPointsB[4 * 2 * OutputNoteSummary::maxNotes] {};
};

#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/framework/tracker/DirectInputThreadedSkelmorModule.h"
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "trackers/modules/OutputNoteSummary.h"
#include "trackers/wind/Tavrel32Core.h"

#include <atomic>
#include <cstdint>
#include <string>

// The rack's tracker for monophonic wind instruments: every 128-sample hop, on the threaded base's worker, gets the
// INPUT GAIN and then goes through one Tavrel32Core tuned to the lowest note of string 0's tuning. INST. BRIGHT. and
// BEND/TRIGGER reach the core every hop; GATE reaches it through the interface's gate when the knob is turned. A new
// lowest note is tuned on the thread that picks it and taken in by the next hop, which never allocates.
class Flosk3Module : public DirectInputThreadedSkelmorModule
{
public:
    static constexpr int32_t gainParameter = 2;
    static constexpr int32_t brightnessParameter = 5;
    static constexpr int32_t gateParameter = 6;
    static constexpr int32_t resolutionParameter = 7;
    static constexpr int32_t bendTriggerParameter = 8;
    static constexpr int32_t offsetParameter = 9;
    static constexpr int32_t instrument = 50;
    static constexpr int32_t firstReelNote = 28;
    static constexpr int32_t reelItems = 28;
    // MIDI note 39 at its centre.
    static constexpr float initialLowestFrequency = 77.78174591f;

    // The lowest playable note, "E1" to "G3": string 0's tuning, built here and taken in by the analysis at its next
    // hop.
    class TuningSelector : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit TuningSelector (Flosk3Module& owner) : SlotMachineSelector (1), module (owner) {}

        int32_t Count() override { return reelItems; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        Flosk3Module& module;
    };

    // Sets the instrument, the knob defaults from the interface's input settings and the knobs' help texts.
    Flosk3Module (ModuleAPI& moduleApi, DedicatedInputSource& input);
    ~Flosk3Module() override;

    int32_t GetHopSize() override { return 128; }
    void Configure (int32_t rate) override;
    void ResetAnalysis() override { core.ClearState(); }
    void ReleaseAnalysis() override;
    SkelmorFrame* AnalyseHop128 (AudioBlock& block) override;

    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // 2^(-1/h) for a half-life h of 6 to 916 hops.
    static float TriggerCoefficient (float bendTrigger);
    // 10^(g/20) for g dB, 0 at -100 dB and below.
    static float GainFactor (float dB);
    // "%ddB" of the knob's whole decibels, 0 to 20.
    static std::string GainText (float v);
    // The MIDI note the display measures pitches from.
    static int32_t ReferenceNote (double lowestFrequency);

    // Off the analysis thread: tunes for string 0's tuning at the configured rate, for the next hop to take in, and
    // frees the tuning a hop let go of.
    void PrepareRetune();
    bool RetunePending() const { return pendingTuning.load() != nullptr; }

    // Analysis thread only, apart from the atomic gate members.
    Tavrel32Core core;
    TrackerInputDcBlocker dcBlocker;
    TuningSelector tuningSelector { *this };
    SharedOutputNoteSummary noteSummary;
    std::atomic<float> inputLevel { 0.0f };
    // Written by the analysis as a whole word for the display.
    std::atomic<double> displayedLowestFrequency { initialLowestFrequency };
    std::atomic<bool> trackingKnobsShown { false };

    Texture* reelTexture = nullptr;
    Texture* frameTexture = nullptr;
    Texture* bannerTexture = nullptr;
    Texture* trackingButton = nullptr;

private:
    void SetParameter (int32_t index, float value);
    // Analysis thread: swaps a prepared tuning in once the one it replaced last time has been freed.
    void TakePreparedTuning();
    // A knob made square in the panel's area (x, y, w, h): the mouse, then the knob's texture with the indicator;
    // true when the value changed.
    bool QueueKnob (const Sprite& panel, const MouseState& mouse, RenderLoop& loop, int32_t index, float x, float y,
                    float w, float h, float indicator);

    // The rate the analysis is configured at, for tunings built off its thread.
    std::atomic<int32_t> configuredRate { 0 };
    // A tuning waits in pending until a hop takes it; the one it replaced waits in retired until it is freed.
    std::atomic<Tavrel32Core::Tuning*> pendingTuning { nullptr };
    std::atomic<Tavrel32Core::Tuning*> retiredTuning { nullptr };

    float meterLinesA[4 * OutputNoteSummary::maxNotes] {};
    float meterLinesB[8 * OutputNoteSummary::maxNotes] {};
};

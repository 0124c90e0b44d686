#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/HostStreamReset.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "ui/views/SlotMachineSelector.h"
#include "trackers/flash/Tavrel31Core.h"
#include "trackers/modules/OutputNoteSummary.h"

#include <atomic>
#include <cstdint>
#include <string>

// The "Tavrel 3.1" tracker: one guitar note at a time with low latency, analysed inside each block on the audio
// thread (Tavrel31Core). Its INPUT GAIN knob (0 to 20 dB) and GATE knob act on the analysis every block; its
// tracking-model reel hands the rack place back to "Tavrel 3" with another model. A break in the host's stream
// clears the analysis in place at the next block.
class Tavrel31Module : public SkelmorModule, public HostStreamReset
{
public:
    static constexpr int32_t gainParameter = 2;
    static constexpr int32_t gateParameter = 6;

    // "Monophonic", "No Bends", "Expressive" load "Tavrel 3" with that model in this module's place; "Flash" is
    // this module.
    class PolyphonySelector : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit PolyphonySelector (Tavrel31Module& owner) : SlotMachineSelector (1), module (owner) {}

        int32_t Count() override { return 4; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override { return 3; }

        std::atomic<bool> pending { false };

    private:
        Tavrel31Module& module;
    };

    explicit Tavrel31Module (ModuleAPI& moduleApi);

    // "%ddB" of the knob's whole decibels, 0 to 20.
    static std::string GainText (float v);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    void ResetHostStream() override { clearPending.store (true); }
    void ObserveFrame (SkelmorFrame*) override {}
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    Tavrel31Core core;
    PolyphonySelector trackingModelSelector { *this };
    SharedOutputNoteSummary outputSummary;

private:
    void SetParameter (int32_t index, float value);

    std::atomic<bool> clearPending { false };
    float input[AudioBlock::maxSamples] {};
    TrackerInputDcBlocker dcBlocker;
    Texture* captionTexture = nullptr;
    Texture* reelTexture = nullptr;
};

#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <array>
#include <atomic>
#include <cstdint>

// "Latency Measure": plots the input power and the tracked notes' pressure over the last 128 blocks and freezes the
// plot shortly after a note starts, so that the tracking latency can be read off a millisecond grid. It leaves the
// frame unchanged.
class LatencyMeasureModule final : public SkelmorModule
{
public:
    static constexpr int32_t historyLength = 128;
    static constexpr int32_t blockSize = 128;
    // Set at a note start; the plot freezes when it has counted down to 1, 79 blocks later.
    static constexpr int32_t freezeCountdown = 80;

    explicit LatencyMeasureModule (ModuleAPI& moduleApi);
    ~LatencyMeasureModule() override;

    void Prepare (bool flag, int32_t rate, int32_t block) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t, Texture*, bool) override {}
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    bool IsFrozen() const { return frozen.load() != 0; }
    void Freeze() { frozen.exchange (1); }
    // The shown pressure (first 128) and input power (last 128) histories, oldest first; display values.
    float GetDisplayValue (int32_t index) const { return display[(size_t) index].load (std::memory_order_relaxed); }

    // Milliseconds across the whole plot at the prepared rate.
    float PlotMilliseconds() const;
    // The grid spacing a horizontal drag of dragPixels over a plot panelWidth pixels wide chooses, 5..40 ms.
    static float GridSpacing (float dragPixels, float panelWidth, float plotMilliseconds);

    float gridSpacing = 25.0f;
    // 0 until a spacing label has been drawn.
    float drawnSpacing = 0.0f;
    // An opaque black ground under the curves.
    Texture* plotTexture = nullptr;
    // The help lines, between the title and the plot.
    Texture* helpTexture = nullptr;
    Texture* spacingTexture = nullptr;

private:
    // 0 until prepared.
    std::atomic<int32_t> sampleRate { 0 };
    // Audio thread only, newest last.
    float powerHistory[historyLength] {};
    float pressureHistory[historyLength] {};
    float mono[AudioBlock::maxSamples] {};
    std::array<std::atomic<float>, 2 * historyLength> display {};
    std::atomic<uint8_t> frozen { 0 };
    std::atomic<int32_t> countdown { 0 };
    // The shown histories as the curves read them; they must outlive the frame that draws them.
    float plotValues[2 * historyLength] {};
    static constexpr int32_t maxGridLines = 80;
    // A zigzag through the marker and the grid lines; it must outlive the frame that draws it.
    float gridPoints[maxGridLines * 4] {};
};

// The rack node "Latency Measure".
class LatencyMeasureProcessor final : public ModuleHostProcessor
{
public:
    LatencyMeasureProcessor (ModuleAPI& motherApi, PluginHostID hostId);
};

#pragma once

#include "dsp/effects/MyLowpassFilter.h"
#include "dsp/effects/VariableDelayLine.h"
#include "dsp/effects/WhiteNoise.h"
#include "modules/effects/atk/ATKEffect.h"
#include "modules/framework/ModuleHostProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// One chorus voice: the input delayed by D * (1 + m) samples, m the voice's white noise smoothed into a slow random
// movement within -0.99..0.99. The variant (0, 1, 2) starts the noise 0, 100 or 141 samples in.
class ATKMonoChorus final : public ATKMonoUnit
{
public:
    ATKMonoChorus (int32_t variant, int32_t sampleRate);

    void Prepare (int32_t sampleRate) override;
    void Process (const float* input, float* output, int32_t n) override;

    // The settings another thread may change between blocks.
    void SetBaseDelay (float samples) { baseDelay.store (samples, std::memory_order_relaxed); }
    void SetCutoff (float hertz) { smoother.SetCutoff (hertz); }
    float GetBaseDelay() const { return baseDelay.load (std::memory_order_relaxed); }
    float GetCutoff() const { return smoother.GetCutoff(); }

private:
    const int32_t variant;
    int32_t preparedRate = 0;
    WhiteNoise noise;
    MyLowpassFilter smoother;
    VariableDelayLine line;
    std::atomic<float> baseDelay { 20.0f };
};

// "Chorus": three voices on a slowly wandering delay, left on the left side, right on the right and a centre voice
// on the left, with different depths, speeds and stretches of the noise, so that even a mono guitar comes out wide.
// Left = dry + mix * (left voice + centre) / 2, right likewise with the right voice.
class ATKChorusModule final : public ATKEffect
{
public:
    static constexpr int32_t depthParameter = 0;
    static constexpr int32_t rateParameter = 1;
    static constexpr float defaults[3] = { 0.5f, 0.2f, 0.75f };
    // Left, centre, right.
    static constexpr float depthFactors[3] = { 0.6796f, 1.0f, 1.2817f };
    static constexpr float rateFactors[3] = { 1.1516f, 1.0f, 0.9571f };

    explicit ATKChorusModule (ModuleAPI& moduleApi);

    // Stores the value and the knob; the voices take it at the next block.
    ModulationSource* SetParameterValue (int32_t index, float value) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    int32_t GetStateVersion() const override { return 1; }
    // Three fresh voices, then the knobs as they stand.
    void SetupForSampleRate (int32_t rate) override;
    int32_t GetParameterCount() const override { return 3; }

    // "1ms" .. "20ms" and "0 Hz" .. "3 Hz".
    static std::string DepthText (float value);
    static std::string RateText (float value);
    // 0 left, 1 centre, 2 right; null before the first set-up.
    const ATKMonoChorus* Voice (int32_t index) const;

private:
    std::array<ATKMonoChorus*, 3> Voices() const;
    void ApplySettings();

    std::atomic<float> depthValue { defaults[0] };
    std::atomic<float> rateValue { defaults[1] };
    std::atomic<float> mix { defaults[2] };
    std::unique_ptr<ATKMonoChorus> centre;
};

// The rack node "Chorus".
class ChorusProcessor final : public ModuleHostProcessor
{
public:
    ChorusProcessor (ModuleAPI& motherApi, PluginHostID hostId);

    ATKChorusModule& GetChorus() const { return *static_cast<ATKChorusModule*> (module); }
};

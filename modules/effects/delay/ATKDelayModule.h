#pragma once

#include "dsp/effects/UniversalDelayLine.h"
#include "modules/effects/atk/ATKEffect.h"
#include "modules/framework/ModuleHostProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct LoadData;

// One channel of the delay: a delay line of rate + 100 samples with blend 1.
class ATKMonoDelay final : public ATKMonoUnit
{
public:
    void Prepare (int32_t sampleRate) override;
    void Process (const float* input, float* output, int32_t n) override;

    // Null before Prepare.
    UniversalDelayLine* Line() const { return line.get(); }

private:
    std::unique_ptr<UniversalDelayLine> line;
};

// "Delay": echoes DELAY TIME (50 ms to 1 s) apart, FEEDBACK up to 0.9, a SLAPBACK tap of the delayed signal, and
// DRY / WET, which scales only the echoes: the direct signal always passes at unity.
class ATKDelayModule final : public ATKEffect
{
public:
    static constexpr int32_t delayTimeParameter = 0;
    static constexpr int32_t feedbackParameter = 1;
    static constexpr int32_t slapbackParameter = 3;
    static constexpr float defaults[4] = { 0.5f, 0.25f, 1.0f, 0.0f };

    explicit ATKDelayModule (ModuleAPI& moduleApi);

    // Clamps DELAY TIME to at least 0.05 and FEEDBACK to at most 0.999, writes the knob back (so it springs back to
    // the limit) and hands the setting to the audio thread, which gives it to the lines at the next block.
    ModulationSource* SetParameterValue (int32_t index, float value) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    int32_t GetStateVersion() const override { return 1; }
    // New lines, emptied, then every knob applied from its current position.
    void SetupForSampleRate (int32_t rate) override;
    int32_t GetParameterCount() const override { return 4; }

    // "50MS", "500MS", "1.0SEC".
    static std::string DelayTimeText (float value);
    // The delay in samples the lines get at the next block.
    int32_t DelaySamples() const;

private:
    // The knob's value kept to its range, handed to the audio thread for the lines' next block; answers what it kept.
    float HandOver (int32_t index, float value);
    void ApplySettings();

    std::atomic<float> delaySeconds { defaults[delayTimeParameter] };
    std::atomic<float> feedback { defaults[feedbackParameter] };
    std::atomic<float> feedforward { defaults[slapbackParameter] };
};

// The rack node "Delay".
class DelayProcessor final : public ModuleHostProcessor
{
public:
    // A saved state, text or binary, replaces the defaults.
    DelayProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    ATKDelayModule& GetDelay() const { return *static_cast<ATKDelayModule*> (module); }
};

#pragma once

#include "modules/effects/atk/ATKEffect.h"
#include "modules/framework/ModuleHostProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// The flanger's settings, each 0..1.
struct FlangerProgram
{
    float rate = 0.3f;
    float depth = 0.25f;
    float mix = 0.47f;
    float feedback = 0.267f;
    float depthModulation = 1.0f;
};

// What a program gives the per-sample loop at a sample rate.
struct FlangerCoefficients
{
    float rateIncrement = 0.0f;
    float depth = 0.0f;
    float minimumDelay = 0.0f;
    float wet = 0.0f;
    float dry = 0.0f;
    float feedback = 0.0f;
    // Below a rate of 0.01 the sweep stands still at its longest delay.
    bool stopped = false;

    static FlangerCoefficients For (const FlangerProgram& program, double sampleRate);
};

// "Flanger": a stereo through-zero flanger. Each side runs through a 2048-sample line with feedback, read at a delay
// that sweeps along a parabola from the minimum delay (phase ±1) to minimum + depth (phase 0), and is subtracted
// from the dry signal, so where the sweep passes through zero delay the two paths cancel. The face's knob 0 sets
// the sweep's speed and knob 1 its depth (under the labels "DEPTH" and "RATE").
class MDAFlangerModule final : public ATKEffect
{
public:
    static constexpr int32_t lineLength = 2048;
    // Program 0's knob positions.
    static constexpr float defaults[3] = { 0.5f, 0.5f, 0.47f };

    explicit MDAFlangerModule (ModuleAPI& moduleApi);

    // Writes program 0 and the knob; the loop takes it at the next block. Index 3 also restarts the sweep.
    ModulationSource* SetParameterValue (int32_t index, float value) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    int32_t GetStateVersion() const override { return 1; }
    // Program 0 from the knobs as they stand; the lines keep their contents.
    void SetupForSampleRate (int32_t rate) override;
    int32_t GetParameterCount() const override { return 3; }

    FlangerProgram Program() const;
    // "11ms" and "1 Hz" for knobs at 0.5.
    static std::string SweepText (const FlangerProgram& program);
    static std::string DepthText (const FlangerProgram& program);

private:
    std::atomic<float> rate { FlangerProgram {}.rate };
    std::atomic<float> depth { FlangerProgram {}.depth };
    std::atomic<float> mix { FlangerProgram {}.mix };
    std::atomic<float> feedback { FlangerProgram {}.feedback };
    std::atomic<float> depthModulation { FlangerProgram {}.depthModulation };
    std::atomic<bool> restartSweep { false };

    // The audio thread's own.
    float phase = 0.0f;
    float leftFeedbackSample = 0.0f;
    float rightFeedbackSample = 0.0f;
    std::array<float, lineLength> leftLine {};
    std::array<float, lineLength> rightLine {};
    int32_t writePosition = 0;
};

// The rack node "Flanger".
class FlangerProcessor final : public ModuleHostProcessor
{
public:
    FlangerProcessor (ModuleAPI& motherApi, PluginHostID hostId);

    MDAFlangerModule& GetFlanger() const { return *static_cast<MDAFlangerModule*> (module); }
};

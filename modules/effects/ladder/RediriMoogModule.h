#pragma once

#include "dsp/effects/Oversampling.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <array>
#include <cstdint>

// The Moog-style ladder as a continuous-time state-space system (two second-order sections with global feedback),
// discretised per block with the trapezoidal rule and run at twice the rate, three states saturated by tanh after
// every step.
struct RediriMoogFilter
{
    using Matrix = std::array<std::array<float, 4>, 4>;
    using Vector = std::array<float, 4>;

    // Sets the per-block entries of A from damping r and feedback k, and discretises at the warped cut-off g.
    void Discretise (float r, float k, float warpedCutoff);
    // One inner step: the output from the state before the step, then the saturated new state.
    float Step (float u) noexcept;

    Matrix A {};
    Vector B { 1.0f, 0.0f, 0.0f, 0.0f };
    Vector C { 0.0f, 0.0f, 0.0f, -1.0f };
    Matrix Ad {};
    Vector Bd {};
    Vector Cd {};
    float Dd = 0.0f;
    float g = 0.0f;
    Vector s {};
    float a = 1.0f;
    float inverseA = 1.0f;
    float outputGain = 1.0f;
    int32_t oversamplerIndex = 1;
    Oversampling<1> by1;
    Oversampling<2> by2;
    Oversampling<4> by4;
    Oversampling<8> by8;
    Oversampling<16> by16;
    std::array<BaseOversampling*, 5> oversamplers { &by1, &by2, &by4, &by8, &by16 };
};

// "VARU Zurere": a resonant four-pole filter with cut-off (knob 0), feedback (knob 2, no widget), damping (knob 4)
// and drive (knob 6). Mono blocks in place; stereo blocks filter the left side into both.
class RediriMoogModule final : public SkelmorModule
{
public:
    static constexpr int32_t cutoffParameter = 0;
    static constexpr int32_t feedbackParameter = 2;
    static constexpr int32_t dampingParameter = 4;
    static constexpr int32_t driveParameter = 6;

    explicit RediriMoogModule (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& title) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // The laws of the knobs.
    static float CutoffHertz (float value);
    static float DriveScale (float value);

    const RediriMoogFilter& Filter() const { return filter; }

private:
    double sampleRate = 0.0;
    RediriMoogFilter filter;
};

class SynthFilterProcessor final : public ModuleHostProcessor
{
public:
    SynthFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId);
    RediriMoogModule& GetMoog() const { return *static_cast<RediriMoogModule*> (module); }
};

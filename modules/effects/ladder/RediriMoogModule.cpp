/*
 * Runs a resonant low-pass with tanh-limited states over audio blocks and draws its knobs. Process
 * turns the knob values into damping, feedback, warped cut-off and drive, rebuilds the discrete
 * matrices once per block through Discretise, then passes the samples up, through Step, and down
 * again. The state s carries over between blocks until Prepare clears it. Prepare must come first,
 * since the cut-off is divided by its sample rate.
 */
#include "modules/effects/ladder/RediriMoogModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numbers>

void RediriMoogFilter::Discretise (float r, float k, float warpedCutoff)
{
    // The continuous response is 1 / ((p^2 + 2rp + 1)^2 + 4kr^2), with p relative to the cut-off.
    // At k = 1 the denominator is zero at p = j, the edge of self-oscillation; the factor r * r
    // keeps that limit at k = 1 whatever the damping.
    A = { { { -2.0f * r, 1.0f, 0.0f, 4.0f * k * r * r },
            { -1.0f, 0.0f, 0.0f, 0.0f },
            { 0.0f, -1.0f, -2.0f * r, 1.0f },
            { 0.0f, 0.0f, -1.0f, 0.0f } } };
    g = warpedCutoff;
    Eigen::Matrix4f a;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            a (i, j) = A[(size_t) i][(size_t) j];
    const Eigen::Matrix4f m = Eigen::Matrix4f::Identity() - g * a;
    // Eigen inverts a fixed 4 x 4 by cofactors: the exact inverse, no iteration.
    const Eigen::Matrix4f inverse = m.inverse();
    // Equals (I - gA)^-1 (I + gA), the trapezoidal step, written so that only one matrix has to be
    // built and inverted.
    const Eigen::Matrix4f ad = Eigen::Matrix4f::Identity() + 2.0f * g * inverse * a;
    const Eigen::Vector4f b (B[0], B[1], B[2], B[3]);
    const Eigen::Vector4f bd = 2.0f * g * inverse * b;
    const Eigen::RowVector4f c (C[0], C[1], C[2], C[3]);
    const Eigen::RowVector4f cd = c * inverse;
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 4; ++j)
            Ad[(size_t) i][(size_t) j] = ad (i, j);
        Bd[(size_t) i] = bd (i);
        Cd[(size_t) i] = cd (i);
    }
    Dd = c.dot (b);
}

float RediriMoogFilter::Step (float u) noexcept
{
    float y = Dd * u;
    for (size_t j = 0; j < 4; ++j)
        y += Cd[j] * s[j];
    // Each row needs the whole old state, so s is replaced only after the loop.
    Vector next {};
    for (size_t i = 0; i < 4; ++i)
    {
        float v = Bd[i] * u;
        for (size_t j = 0; j < 4; ++j)
            v += Ad[i][j] * s[j];
        next[i] = v;
    }
    // tanh (a * v) / a has slope 1 near zero and a ceiling of 1 / a, so a = 10 limits these states
    // to 0.1. The second state stays linear.
    s = { std::tanh (a * next[0]) * inverseA, next[1], std::tanh (a * next[2]) * inverseA,
          std::tanh (a * next[3]) * inverseA };
    return y;
}

//==============================================================================
RediriMoogModule::RediriMoogModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

void RediriMoogModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = (double) rate;
    for (auto* oversampler : filter.oversamplers)
        oversampler->Prepare ((float) rate);
    filter.s = {};
}

float RediriMoogModule::CutoffHertz (float value)
{
    // Exponential: 0 gives 20 Hz, 0.5 about 632 Hz and 1 gives 20 kHz.
    return value < 0.0f ? 20.0f : 20.0f * std::pow (1000.0f, std::min (value, 1.0f));
}

float RediriMoogModule::DriveScale (float value)
{
    // Runs from 0.1 to 10. The power 0.33 lifts the middle: 0.5 gives about 3.9, where a plain
    // exponential would give 1.
    return value < 0.0f ? 0.1f : 0.1f * std::pow (100.0f, std::pow (std::min (value, 1.0f), 0.33f));
}

SkelmorFrame* RediriMoogModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || (audio->layout != AudioBlock::mono && audio->layout != AudioBlock::stereo))
        return frame;
    // The knobs are read from the audio thread's own copy of the parameters.
    const auto knob = [this] (int32_t index) { return GetParameterValue (index, true); };
    const auto fs = (float) sampleRate;
    const float r = std::clamp (knob (dampingParameter), 0.25f, 1.25f);
    const float k = std::clamp (knob (feedbackParameter), 0.0f, 1.0f);
    const float fc = CutoffHertz (knob (cutoffParameter));
    filter.a = DriveScale (knob (driveParameter));
    filter.inverseA = 1.0f / filter.a;
    // Makes up for the ceiling 1 / a sinking as drive rises: a = 10 gives about 5.6. Below a = 1
    // the gain stays at 1.
    filter.outputGain = std::max (std::pow (filter.a, 0.75f), 1.0f);
    const int32_t factor = 1 << filter.oversamplerIndex;
    // The warp uses the oversampled rate, since Step runs factor times per sample. At 44100 Hz and
    // factor 2, 20 kHz gives tan (0.712), well below the pole at pi / 2.
    const auto g = (float) std::tan ((float) (std::numbers::pi * (double) (fc / ((float) factor * fs))));
    filter.Discretise (r, k, g);

    auto* oversampler = filter.oversamplers[(size_t) filter.oversamplerIndex];
    const int32_t n = std::clamp (audio->count, 0, AudioBlock::maxSamples);
    const bool mono = audio->layout == AudioBlock::mono;
    float* in = mono ? audio->GetMono()->samples : audio->GetStereo()->left;
    for (int32_t i = 0; i < n; ++i)
    {
        // The factor 5 and the division after Downsample cancel for quiet signals, but the tanh
        // sets in earlier.
        oversampler->Upsample (5.0f * in[i]);
        float* inner = oversampler->GetBuffer();
        for (int32_t j = 0; j < factor; ++j)
            inner[j] = filter.Step (inner[j]) * filter.outputGain;
        const float out = oversampler->Downsample() / 5.0f;
        in[i] = out;
        if (! mono)
            audio->GetStereo()->right[i] = out;
    }
    return frame;
}

void RediriMoogModule::DrawHeader (const std::string&) {}

void RediriMoogModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr || index < 0 || index >= parameterTextureCount)
        return;
    texture->DrawParameterKnob (highlight, GetStyle(), "...", "", 0, GetParameterValue (index, false));
}

void RediriMoogModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    struct Place
    {
        int32_t index;
        float x, y, w, h;
    };
    static constexpr Place places[] = { { driveParameter, 0.2f, 0.21f, 0.6f, 0.28f },
                                        { cutoffParameter, 0.05f, 0.53f, 0.4f, 0.18f },
                                        { dampingParameter, 0.3f, 0.68f, 0.4f, 0.18f } };
    for (const auto& place : places)
    {
        Sprite rect;
        SubSprite (rect, area, place.x, place.y, place.w, place.h);
        const Sprite square = FitSquare (rect);
        HandleKnobMouse (*this, square, place.index, mouse);
        Sprite knob = square;
        knob.meter = GetParameterValue (place.index, false);
        QueueTextured (loop, knob, parameterTextures[place.index]);
    }
}

//==============================================================================
SynthFilterProcessor::SynthFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, "VARU Zurere", hostId)
{
    // GetMoog casts module without a check, so this must stay a RediriMoogModule.
    module = new RediriMoogModule (moduleApi);
}

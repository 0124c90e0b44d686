/*
 * Filters one channel through a passive tone network whose component values come from a fixed
 * table, then applies a make-up scale. Every control path ends in UpdateCoefficients, which clamps
 * and stores the three pots and redesigns the filter for the chosen model. UpdateControls is the
 * smoothed path, while the single setters jump straight to a value.
 */
#include "dsp/namamp/NamToneStack.h"

#include <algorithm>

namespace
{
    // Component values are kept at single precision, as the amplifier tables give them.
    constexpr ToneStack::Components Parts (float r1, float r2, float r3, float r4, float c1, float c2, float c3)
    {
        return { r1, r2, r3, r4, c1, c2, c3 };
    }

    float GlidePot (float from, float to)
    {
        return static_cast<float> (0.99 * from + 0.01 * to);
    }
}

const std::array<NamToneStack::Model, NamToneStack::modelCount>& NamToneStack::Models()
{
    // Built once, on the first call. ToneStackKind refers to these entries by position, so a
    // reordering here has to be matched in its model column.
    static const std::array<Model, modelCount> models { {
        { "TWEED", Parts (250000, 1000000, 25000, 56000, 250e-12f, 20e-9f, 20e-9f), 0.5f },
        { "PRINCE", Parts (250000, 250000, 4800, 100000, 250e-12f, 100e-9f, 47e-9f), 0.7f },
        { "BOOGIE", Parts (250000, 1000000, 25000, 47000, 600e-12f, 20e-9f, 20e-9f), 0.35f },
        { "VAX", Parts (1000000, 1000000, 10000, 100000, 50e-12f, 22e-9f, 22e-9f), 0.5f },
        { "WARSHALL", Parts (220000, 1000000, 22000, 33000, 470e-12f, 22e-9f, 22e-9f), 0.35f },
        { "TWIN", Parts (250000, 250000, 10000, 100000, 120e-12f, 100e-9f, 47e-9f), 1.0f },
        { "HUGNER", Parts (500000, 1000000, 25000, 47000, 150e-12f, 22e-9f, 22e-9f), 0.35f },
        { "BLUES", Parts (250000, 250000, 25000, 100000, 250e-12f, 22e-9f, 22e-9f), 0.5f },
        { "SOLIDANO", Parts (250000, 1000000, 25000, 47000, 470e-12f, 20e-9f, 20e-9f), 0.35f },
        { "PEACHEY", Parts (250000, 250000, 20000, 68000, 270e-12f, 22e-9f, 22e-9f), 0.5f },
        { "AMPTEK", Parts (250000, 1000000, 25000, 32000, 470e-12f, 22e-9f, 22e-9f), 0.35f },
    } };
    return models;
}

// No filter is designed here; SetModel, a setter or the first UpdateControls does that.
NamToneStack::NamToneStack (double rate)
    : sampleRate (rate)
{
}

void NamToneStack::SetModel (int index)
{
    model = std::clamp (index, 0, modelCount - 1);
    // Set together with the components, because Process scales by this gain whatever filter is
    // loaded.
    modelGain = Models()[static_cast<size_t> (model)].gain;
    filter.Reset();
    // Has to follow the change of model, whose components the design reads.
    UpdateCoefficients (bass, middle, treble);
}

void NamToneStack::UpdateCoefficients (float newBass, float newMiddle, float newTreble)
{
    // NaN falls to 0 like a value below the range.
    const auto pot = [] (float v) { return v > 0.0f ? std::min (v, 1.0f) : 0.0f; };
    // The clamped values are stored, so the next glide starts from a position inside 0..1.
    bass = pot (newBass);
    middle = pot (newMiddle);
    treble = pot (newTreble);
    filter.SetCoefficients (
        ToneStack::Design (Models()[static_cast<size_t> (model)].components, sampleRate, bass, middle, treble));
}

void NamToneStack::UpdateControls (float newBass, float newMiddle, float newTreble)
{
    const float b = GlidePot (bass, newBass), m = GlidePot (middle, newMiddle), t = GlidePot (treble, newTreble);
    // Compared before clamping: with a pot at 1 and a knob at 2 the glide gives 1.01 each block,
    // which matches the last applied value and skips the redesign. The initial -0.5 cannot result
    // from gliding from 0.5 to a knob in 0..1, so the first such call designs the filter.
    if (b == appliedBass && m == appliedMiddle && t == appliedTreble)
        return;
    appliedBass = b;
    appliedMiddle = m;
    appliedTreble = t;
    UpdateCoefficients (b, m, t);
}

void NamToneStack::SetBass (float value)
{
    // The other two pots pass through unchanged, since clamping them again has no effect.
    UpdateCoefficients (value, middle, treble);
}

void NamToneStack::SetMiddle (float value)
{
    UpdateCoefficients (bass, value, treble);
}

void NamToneStack::SetTreble (float value)
{
    UpdateCoefficients (bass, middle, value);
}

void NamToneStack::Reset() noexcept
{
    filter.Reset();
}

void NamToneStack::Process (float* samples, int32_t n) noexcept
{
    filter.Process (samples, samples, n);
    // A set gain of 0.7 gives 0.7 * 6 = 4.2.
    const float scale = GetOutputScale();
    for (int32_t i = 0; i < n; ++i)
        samples[i] *= scale;
}

#pragma once

#include "dsp/effects/ToneStack.h"
#include "dsp/namamp/AbstractToneStack.h"

#include <array>

// The passive tone network of a guitar amplifier with the component values of one of eleven amplifiers, after a
// neural amp model. Knob positions are clamped to 0..1; the output is scaled by the set's gain times 6.
class NamToneStack : public AbstractToneStack
{
public:
    struct Model
    {
        const char* name;
        ToneStack::Components components;
        float gain;
    };
    static constexpr int modelCount = 11;
    static const std::array<Model, modelCount>& Models();

    explicit NamToneStack (double sampleRate);

    // Chooses a component set (0..10; others are clamped), clears the memories and redesigns for the current pots.
    void SetModel (int index);
    void UpdateCoefficients (float bass, float middle, float treble);

    void Process (float* samples, int32_t n) noexcept override;
    void UpdateControls (float bass, float middle, float treble) override;
    void SetBass (float value) override;
    void SetMiddle (float value) override;
    void SetTreble (float value) override;
    void Reset() noexcept override;

    int GetModel() const { return model; }
    float GetOutputScale() const { return volume * modelGain * 6.0f; }
    const ToneStack& GetFilter() const { return filter; }

private:
    double sampleRate;
    float appliedBass = -0.5f, appliedMiddle = -0.5f, appliedTreble = -0.5f;
    float bass = 0.5f, middle = 0.5f, treble = 0.5f;
    int model = 0;
    const float volume = 1.0f;
    float modelGain = 1.0f;
    ToneStack filter;
};

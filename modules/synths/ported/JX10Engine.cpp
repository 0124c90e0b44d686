/*
 * Renders a two-oscillator synthesizer, polyphonic or monophonic, from 24 parameters. Update turns
 * the current program into coefficients and has to run after a change of parameters or sample
 * rate. HandleMidiMessage queues notes but applies bend and pressure at once; ProcessBlock first
 * plays the queue through NoteOn and NoteOff, then renders sample by sample. Pitch is held as half
 * a period in samples, so a higher note is a smaller number. The LFO, filter envelope and glide
 * move on ticks, the amplitude envelope and the filter itself at every sample.
 */
#include "modules/synths/ported/JX10Engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
    // A built-in program: its name and its values, each in 0..1 and in the order of
    // jx10ParameterKeys.
    struct JX10ProgramRow
    {
        const char* name;
        float values[JX10Engine::parameterCount];
    };

    const JX10ProgramRow jx10ProgramTable[JX10Engine::programCount] = {
        { "Solid Backing", { 1.0f, 0.26f, 0.14f, 0.0f, 0.35f, 0.5f, 0.3f, 0.25f, 0.7f, 0.0f, 0.63f, 0.0f, 0.35f, 0.0f, 0.25f, 0.0f, 0.5f, 1.0f, 0.3f, 0.81f, 0.5f, 0.5f, 0.5f, 0.5f } },
        { "Velocity Backing", { 0.41f, 0.5f, 0.79f, 0.0f, 0.08f, 0.32f, 0.49f, 0.01f, 0.34f, 0.0f, 0.93f, 0.61f, 0.87f, 1.0f, 0.93f, 0.11f, 0.48f, 0.98f, 0.32f, 0.81f, 0.5f, 0.0f, 0.5f, 0.5f } },
        { "Rubber Backing", { 0.29f, 0.76f, 0.26f, 0.0f, 0.18f, 0.76f, 0.35f, 0.15f, 0.77f, 0.14f, 0.54f, 0.0f, 0.42f, 0.13f, 0.21f, 0.0f, 0.56f, 0.0f, 0.32f, 0.2f, 0.58f, 0.22f, 0.53f, 0.5f } },
        { "Echo Pad", { 0.88f, 0.51f, 0.5f, 0.0f, 0.49f, 0.5f, 0.46f, 0.76f, 0.69f, 0.1f, 0.69f, 1.0f, 0.86f, 0.76f, 0.57f, 0.3f, 0.8f, 0.68f, 0.66f, 0.79f, 0.13f, 0.25f, 0.45f, 0.5f } },
        { "Space Chimes", { 0.88f, 0.51f, 0.5f, 0.16f, 0.49f, 0.5f, 0.49f, 0.82f, 0.66f, 0.08f, 0.89f, 0.85f, 0.69f, 0.76f, 0.47f, 0.12f, 0.22f, 0.55f, 0.66f, 0.89f, 0.34f, 0.0f, 1.0f, 0.5f } },
        { "808 State Lead", { 1.0f, 0.65f, 0.24f, 0.4f, 0.34f, 0.85f, 0.65f, 0.63f, 0.75f, 0.16f, 0.5f, 0.0f, 0.3f, 0.0f, 0.25f, 0.17f, 0.5f, 1.0f, 0.03f, 0.81f, 0.5f, 0.0f, 0.68f, 0.5f } },
        { "Mono Glide", { 0.0f, 0.25f, 0.5f, 1.0f, 0.46f, 0.5f, 0.51f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.3f, 0.0f, 0.25f, 0.37f, 0.5f, 1.0f, 0.38f, 0.81f, 0.62f, 0.0f, 0.5f, 0.5f } },
        { "Hard Lead", { 0.71f, 0.75f, 0.53f, 0.18f, 0.24f, 1.0f, 0.56f, 0.52f, 0.69f, 0.19f, 0.7f, 1.0f, 0.14f, 0.65f, 0.95f, 0.07f, 0.91f, 1.0f, 0.15f, 0.84f, 0.33f, 0.0f, 0.49f, 0.5f } },
        { "Bubble", { 0.0f, 0.25f, 0.43f, 0.0f, 0.71f, 0.48f, 0.23f, 0.77f, 0.8f, 0.32f, 0.63f, 0.4f, 0.18f, 0.66f, 0.14f, 0.0f, 0.38f, 0.65f, 0.16f, 0.48f, 0.5f, 0.0f, 0.67f, 0.5f } },
        { "Monosynth", { 0.62f, 0.26f, 0.51f, 0.79f, 0.35f, 0.54f, 0.64f, 0.39f, 0.51f, 0.65f, 0.0f, 0.07f, 0.52f, 0.24f, 0.84f, 0.13f, 0.3f, 0.76f, 0.21f, 0.58f, 0.3f, 0.0f, 0.36f, 0.5f } },
        { "Moogcury Lite", { 0.81f, 1.0f, 0.21f, 0.78f, 0.15f, 0.35f, 0.39f, 0.17f, 0.69f, 0.4f, 0.62f, 0.0f, 0.47f, 0.19f, 0.37f, 0.0f, 0.5f, 0.2f, 0.33f, 0.38f, 0.53f, 0.0f, 0.12f, 0.5f } },
        { "Gangsta Whine", { 0.0f, 0.51f, 0.52f, 0.96f, 0.44f, 0.5f, 0.41f, 0.46f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.25f, 0.15f, 0.5f, 1.0f, 0.32f, 0.81f, 0.49f, 0.0f, 0.83f, 0.5f } },
        { "Higher Synth", { 0.48f, 0.51f, 0.22f, 0.0f, 0.0f, 0.5f, 0.5f, 0.47f, 0.73f, 0.3f, 0.8f, 0.0f, 0.1f, 0.0f, 0.07f, 0.0f, 0.42f, 0.0f, 0.22f, 0.21f, 0.59f, 0.16f, 0.98f, 0.5f } },
        { "303 Saw Bass", { 0.0f, 0.51f, 0.5f, 0.83f, 0.49f, 0.5f, 0.55f, 0.75f, 0.69f, 0.35f, 0.5f, 0.0f, 0.56f, 0.0f, 0.56f, 0.0f, 0.8f, 1.0f, 0.24f, 0.26f, 0.49f, 0.0f, 0.07f, 0.5f } },
        { "303 Square Bass", { 0.75f, 0.51f, 0.5f, 0.83f, 0.49f, 0.5f, 0.55f, 0.75f, 0.69f, 0.35f, 0.5f, 0.14f, 0.49f, 0.0f, 0.39f, 0.0f, 0.8f, 1.0f, 0.24f, 0.26f, 0.49f, 0.0f, 0.07f, 0.5f } },
        { "Analog Bass", { 1.0f, 0.25f, 0.2f, 0.81f, 0.19f, 0.5f, 0.3f, 0.51f, 0.85f, 0.09f, 0.0f, 0.0f, 0.88f, 0.0f, 0.21f, 0.0f, 0.5f, 1.0f, 0.46f, 0.81f, 0.5f, 0.0f, 0.27f, 0.5f } },
        { "Analog Bass 2", { 1.0f, 0.25f, 0.2f, 0.72f, 0.19f, 0.86f, 0.48f, 0.43f, 0.94f, 0.0f, 0.8f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.61f, 1.0f, 0.32f, 0.81f, 0.5f, 0.0f, 0.27f, 0.5f } },
        { "Low Pulses", { 0.97f, 0.26f, 0.3f, 0.0f, 0.35f, 0.5f, 0.8f, 0.4f, 0.52f, 0.0f, 0.5f, 0.0f, 0.77f, 0.0f, 0.25f, 0.0f, 0.5f, 1.0f, 0.3f, 0.81f, 0.16f, 0.0f, 0.0f, 0.5f } },
        { "Sine Infra-Bass", { 0.0f, 0.25f, 0.5f, 0.65f, 0.35f, 0.5f, 0.33f, 0.76f, 0.53f, 0.0f, 0.5f, 0.0f, 0.3f, 0.0f, 0.25f, 0.0f, 0.55f, 0.25f, 0.3f, 0.81f, 0.52f, 0.0f, 0.14f, 0.5f } },
        { "Wobble Bass", { 1.0f, 0.26f, 0.22f, 0.64f, 0.82f, 0.59f, 0.72f, 0.47f, 0.34f, 0.34f, 0.82f, 0.2f, 0.69f, 1.0f, 0.15f, 0.09f, 0.5f, 1.0f, 0.07f, 0.81f, 0.46f, 0.0f, 0.24f, 0.5f } },
        { "Squelch Bass", { 1.0f, 0.26f, 0.22f, 0.71f, 0.35f, 0.5f, 0.67f, 0.7f, 0.26f, 0.0f, 0.5f, 0.48f, 0.69f, 1.0f, 0.15f, 0.0f, 0.5f, 1.0f, 0.07f, 0.81f, 0.46f, 0.0f, 0.24f, 0.5f } },
        { "Rubber Bass", { 0.49f, 0.25f, 0.66f, 0.81f, 0.35f, 0.5f, 0.36f, 0.15f, 0.75f, 0.2f, 0.5f, 0.0f, 0.38f, 0.0f, 0.25f, 0.0f, 0.6f, 1.0f, 0.22f, 0.19f, 0.5f, 0.0f, 0.17f, 0.5f } },
        { "Soft Pick Bass", { 0.37f, 0.51f, 0.77f, 0.71f, 0.22f, 0.5f, 0.33f, 0.47f, 0.71f, 0.16f, 0.59f, 0.0f, 0.0f, 0.0f, 0.25f, 0.04f, 0.58f, 0.0f, 0.22f, 0.15f, 0.44f, 0.33f, 0.15f, 0.5f } },
        { "Fretless Bass", { 0.5f, 0.51f, 0.17f, 0.8f, 0.34f, 0.5f, 0.51f, 0.0f, 0.58f, 0.0f, 0.67f, 0.0f, 0.09f, 0.0f, 0.25f, 0.2f, 0.85f, 0.0f, 0.3f, 0.81f, 0.7f, 0.0f, 0.0f, 0.5f } },
        { "Whistler", { 0.23f, 0.51f, 0.38f, 0.0f, 0.35f, 0.5f, 0.33f, 1.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.29f, 0.0f, 0.25f, 0.68f, 0.39f, 0.58f, 0.36f, 0.81f, 0.64f, 0.38f, 0.92f, 0.5f } },
        { "Very Soft Pad", { 0.39f, 0.51f, 0.27f, 0.38f, 0.12f, 0.5f, 0.35f, 0.78f, 0.5f, 0.0f, 0.5f, 0.0f, 0.3f, 0.0f, 0.25f, 0.35f, 0.5f, 0.8f, 0.7f, 0.81f, 0.5f, 0.0f, 0.5f, 0.5f } },
        { "Synth Strings", { 1.0f, 0.51f, 0.24f, 0.0f, 0.0f, 0.35f, 0.42f, 0.26f, 0.75f, 0.14f, 0.69f, 0.0f, 0.67f, 0.55f, 0.97f, 0.82f, 0.7f, 1.0f, 0.42f, 0.84f, 0.67f, 0.3f, 0.47f, 0.5f } },
        { "Synth Strings 2", { 0.75f, 0.51f, 0.29f, 0.0f, 0.49f, 0.5f, 0.55f, 0.16f, 0.69f, 0.08f, 0.2f, 0.76f, 0.29f, 0.76f, 1.0f, 0.46f, 0.8f, 1.0f, 0.39f, 0.79f, 0.27f, 0.0f, 0.68f, 0.5f } },
        { "Leslie Organ", { 0.0f, 0.5f, 0.53f, 0.0f, 0.13f, 0.39f, 0.38f, 0.74f, 0.54f, 0.2f, 0.0f, 0.0f, 0.55f, 0.52f, 0.31f, 0.0f, 0.17f, 0.73f, 0.28f, 0.87f, 0.24f, 0.0f, 0.29f, 0.5f } },
        { "Click Organ", { 0.5f, 0.77f, 0.52f, 0.0f, 0.35f, 0.5f, 0.44f, 0.5f, 0.65f, 0.16f, 0.0f, 0.0f, 0.0f, 0.18f, 0.0f, 0.0f, 0.75f, 0.8f, 0.0f, 0.81f, 0.49f, 0.0f, 0.44f, 0.5f } },
        { "Hard Organ", { 0.89f, 0.91f, 0.37f, 0.0f, 0.35f, 0.5f, 0.51f, 0.62f, 0.54f, 0.0f, 0.0f, 0.0f, 0.37f, 0.0f, 1.0f, 0.04f, 0.08f, 0.72f, 0.04f, 0.77f, 0.49f, 0.0f, 0.58f, 0.5f } },
        { "Bass Clarinet", { 1.0f, 0.51f, 0.51f, 0.37f, 0.0f, 0.5f, 0.51f, 0.1f, 0.5f, 0.11f, 0.5f, 0.0f, 0.0f, 0.0f, 0.25f, 0.35f, 0.65f, 0.65f, 0.32f, 0.79f, 0.49f, 0.2f, 0.35f, 0.5f } },
        { "Trumpet", { 0.0f, 0.51f, 0.51f, 0.82f, 0.06f, 0.5f, 0.57f, 0.0f, 0.32f, 0.15f, 0.5f, 0.21f, 0.15f, 0.0f, 0.25f, 0.24f, 0.6f, 0.8f, 0.1f, 0.75f, 0.55f, 0.25f, 0.69f, 0.5f } },
        { "Soft Horn", { 0.12f, 0.9f, 0.67f, 0.0f, 0.35f, 0.5f, 0.5f, 0.21f, 0.29f, 0.12f, 0.6f, 0.0f, 0.35f, 0.36f, 0.25f, 0.08f, 0.5f, 1.0f, 0.27f, 0.83f, 0.51f, 0.1f, 0.25f, 0.5f } },
        { "Brass Section", { 0.43f, 0.76f, 0.23f, 0.0f, 0.28f, 0.36f, 0.5f, 0.0f, 0.59f, 0.0f, 0.5f, 0.24f, 0.16f, 0.91f, 0.08f, 0.17f, 0.5f, 0.8f, 0.45f, 0.81f, 0.5f, 0.0f, 0.58f, 0.5f } },
        { "Synth Brass", { 0.4f, 0.51f, 0.25f, 0.0f, 0.3f, 0.28f, 0.39f, 0.15f, 0.75f, 0.0f, 0.5f, 0.39f, 0.3f, 0.82f, 0.25f, 0.33f, 0.74f, 0.76f, 0.41f, 0.81f, 0.47f, 0.23f, 0.5f, 0.5f } },
        { "Power PWM", { 1.0f, 0.27f, 0.22f, 0.0f, 0.35f, 0.5f, 0.82f, 0.13f, 0.75f, 0.0f, 0.0f, 0.24f, 0.3f, 0.88f, 0.34f, 0.0f, 0.5f, 1.0f, 0.48f, 0.71f, 0.37f, 0.0f, 0.35f, 0.5f } },
        { "Water Velocity", { 0.76f, 0.51f, 0.35f, 0.0f, 0.49f, 0.5f, 0.87f, 0.67f, 1.0f, 0.32f, 0.09f, 0.95f, 0.56f, 0.72f, 1.0f, 0.04f, 0.76f, 0.11f, 0.46f, 0.88f, 0.72f, 0.0f, 0.38f, 0.5f } },
        { "Ghost", { 0.75f, 0.51f, 0.24f, 0.45f, 0.16f, 0.48f, 0.38f, 0.58f, 0.75f, 0.16f, 0.81f, 0.0f, 0.3f, 0.4f, 0.31f, 0.37f, 0.5f, 1.0f, 0.54f, 0.85f, 0.83f, 0.43f, 0.46f, 0.5f } },
        { "Soft E.Piano", { 0.31f, 0.51f, 0.43f, 0.0f, 0.35f, 0.5f, 0.34f, 0.26f, 0.53f, 0.0f, 0.63f, 0.0f, 0.22f, 0.0f, 0.39f, 0.0f, 0.8f, 0.0f, 0.44f, 0.81f, 0.51f, 0.0f, 0.5f, 0.5f } },
        { "Thumb Piano", { 0.72f, 0.82f, 1.0f, 0.0f, 0.35f, 0.5f, 0.37f, 0.47f, 0.54f, 0.0f, 0.5f, 0.0f, 0.45f, 0.0f, 0.39f, 0.0f, 0.39f, 0.0f, 0.48f, 0.81f, 0.6f, 0.0f, 0.71f, 0.5f } },
        { "Steel Drums", { 0.81f, 0.76f, 0.19f, 0.0f, 0.18f, 0.7f, 0.4f, 0.3f, 0.54f, 0.17f, 0.4f, 0.0f, 0.42f, 0.23f, 0.47f, 0.12f, 0.48f, 0.0f, 0.49f, 0.53f, 0.36f, 0.34f, 0.56f, 0.5f } },
        { "Helicopter", { 0.0f, 0.25f, 0.5f, 0.0f, 0.35f, 0.5f, 0.08f, 0.36f, 0.69f, 1.0f, 0.5f, 1.0f, 1.0f, 0.0f, 1.0f, 0.96f, 0.5f, 1.0f, 0.92f, 0.97f, 0.5f, 1.0f, 0.0f, 0.5f } },
        { "Arctic Wind", { 0.0f, 0.25f, 0.5f, 0.0f, 0.35f, 0.5f, 0.16f, 0.85f, 0.5f, 0.28f, 0.5f, 0.37f, 0.3f, 0.0f, 0.25f, 0.89f, 0.5f, 1.0f, 0.89f, 0.24f, 0.5f, 1.0f, 1.0f, 0.5f } },
        { "Squelchy Frog", { 0.5f, 0.41f, 0.23f, 0.45f, 0.77f, 0.0f, 0.4f, 0.65f, 0.95f, 0.0f, 0.5f, 0.33f, 0.5f, 0.0f, 0.25f, 0.0f, 0.7f, 0.65f, 0.18f, 0.32f, 1.0f, 0.0f, 0.06f, 0.5f } },
    };

    // The position here is the index that Update reads from p, so the two orders have to change
    // together.
    const char* const jx10ParameterKeys[JX10Engine::parameterCount] = {
        "osc mix", "osc tune", "osc fine", "glide", "glide rate", "glide bend", "vcf freq", "vcf reso",
        "vcf env", "vcf lfo", "vcf vel", "vcf att", "vcf dec", "vcf sus", "vcf rel", "env att",
        "env dec", "env sus", "env rel", "lfo rate", "vibrato", "noise", "octave", "tuning",
    };

    constexpr double pi = 3.14159265358979323846;
    // ln 2 / 12: one semitone of the half-period's exponential.
    constexpr double semitoneLog = 0.05776226505;

    // Whole semitones from -24 to 24: both 0.5 and 0.51 give floor (24.x) - 24 = 0.
    float Semitones (float p1) { return std::floor (48.0f * p1) - 24.0f; }

    // The cube makes the knob fine near the middle and coarse at the ends: 0.75 gives 3.969³ ≈
    // 62.5, floored to 6.2 cents, while 1 gives 50.
    float Cents (float p2)
    {
        const float c = 15.876f * p2 - 7.938f;
        return 0.1f * std::floor (c * c * c);
    }

    // In semitones, cubed in the same way: 4.5 at 0.75 and 36 at 1.
    float GlideBendOf (float p5)
    {
        const float g = 6.604f * p5 - 3.302f;
        return g * g * g;
    }

    // About 0.018 Hz at 0, 0.61 Hz at 0.5 and 20 Hz at 1.
    float LfoHertz (float p19) { return (float) std::exp (7.0 * (double) p19 - 4.0); }

    // 1 − e^(−seconds × e^exponent): the share of the way to the target covered in one step.
    float Approach (double seconds, double exponent) { return (float) (1.0 - std::exp (-seconds * std::exp (exponent))); }
}

JX10Engine::JX10Engine()
{
    for (int32_t i = 0; i < programCount; ++i)
    {
        std::copy (std::begin (jx10ProgramTable[i].values), std::end (jx10ProgramTable[i].values),
                   programs[(size_t) i].values);
        std::strncpy (programs[(size_t) i].programName, jx10ProgramTable[i].name, nameSize - 1);
    }
    // These factors multiply the half-period, so 1 means no bend.
    bendFactors.fill (1.0f);
    Update();
}

const char* JX10Engine::ParameterKey (int32_t index)
{
    return index >= 0 && index < parameterCount ? jx10ParameterKeys[index] : "";
}

// Gives 0..7, as 7.9 keeps a value of 1 from reaching 8. The result is read as bits: 4 plays
// monophonically, 2 glides from note to note, and 1 lets that glide start with no other key held.
int32_t JX10Engine::Mode (float p3)
{
    return (int32_t) (7.9f * p3);
}

// The copy at the end always writes 9 bytes, so text needs that much room. Longer output is cut to
// 8 characters and a NUL.
void JX10Engine::FormatParameterValue (int32_t index, float v, char* text)
{
    char buffer[16] {};
    const auto hundred = (double) (100.0f * v);
    const auto bipolar = (double) (200.0f * v - 100.0f);
    switch (index)
    {
        // Shares of the two oscillators: 0.5 shows 75:25 and 1 shows 50:50.
        case 0: std::snprintf (buffer, sizeof (buffer), "%4.0f:%2.0f", (double) (100.0f - 50.0f * v), (double) (50.0f * v)); break;
        case 1: std::snprintf (buffer, sizeof (buffer), "%.0f", (double) Semitones (v)); break;
        case 2: std::snprintf (buffer, sizeof (buffer), "%.1f", (double) Cents (v)); break;
        case 5: std::snprintf (buffer, sizeof (buffer), "%.2f", (double) GlideBendOf (v)); break;
        case 6: std::snprintf (buffer, sizeof (buffer), "%.1f", hundred); break;
        case 8: std::snprintf (buffer, sizeof (buffer), "%.1f", bipolar); break;
        // The same threshold of 0.05 sets velocityOff in Update; the two have to agree.
        case 10:
            if (v < 0.05f)
                std::snprintf (buffer, sizeof (buffer), "   OFF  ");
            else
                std::snprintf (buffer, sizeof (buffer), "%.0f", bipolar);
            break;
        case 19: std::snprintf (buffer, sizeof (buffer), "%.3f", (double) LfoHertz (v)); break;
        // The lower half is pulse width depth, so 0.25 shows PWM 50. The upper half is vibrato, so
        // 0.75 shows 50.
        case 20:
            if (v < 0.5f)
                std::snprintf (buffer, sizeof (buffer), "PWM %3.0f", (double) (100.0f - 200.0f * v));
            else
                std::snprintf (buffer, sizeof (buffer), "%7.0f", bipolar);
            break;
        case 22: std::snprintf (buffer, sizeof (buffer), "%d", (int32_t) (4.9f * v) - 2); break;
        case 23: std::snprintf (buffer, sizeof (buffer), "%.1f", bipolar); break;
        default: std::snprintf (buffer, sizeof (buffer), "%.0f", hundred); break;
    }
    buffer[8] = 0;
    std::memcpy (text, buffer, 9);
}

// The coefficients are per sample or per tick, so a new rate makes all time-based ones stale.
void JX10Engine::SetSampleRate (float rate)
{
    sampleRate = rate;
    Update();
}

// Sounding voices keep what they copied at NoteOn, such as level1, level2 and detune, until they
// are started again.
void JX10Engine::Update()
{
    const float* p = Parameters();
    const double t = 1.0 / (double) sampleRate;

    mode = Mode (p[3]);

    const float noise = p[21] * p[21];
    // More of oscillator 2, noise or the resonance knob lowers the voice level, which offsets the
    // loudness they add.
    levelTrim = (3.2f - p[0] - 1.5f * noise) * (1.5f - 0.5f * p[7]);
    noiseMix = 0.06f * noise;
    oscillator2Mix = p[0];

    const float semitones = Semitones (p[1]);
    const float cents = Cents (p[2]);
    // Multiplies oscillator 2's half-period, hence the minus signs: 12 semitones up give 0.5.
    detune = std::pow (1.0594631f, -semitones - 0.01f * cents);
    // Half-period of note 0 in samples. At 44100 with tuning and octave at 0.5 the exponent is
    // -23.376 - 1 - 24 = -48.376, which gives about 2697. Note 69 then has 50.1 samples, a full
    // period of 100.2, or 440 Hz.
    tune = (float) ((double) sampleRate
                    * std::pow (1.0594631, -23.376 - 2.0 * (double) p[23] - 12.0 * std::floor (4.9 * (double) p[22])));

    // Grows with the square of the distance from 0.5, up to 5 % at both ends. Below 0.5 only
    // oscillator 2 moves and the pulse width changes; above it both move alike, which is vibrato.
    pulseWidthDepth = 0.2f * (p[20] - 0.5f) * (p[20] - 0.5f);
    vibratoDepth = p[20] < 0.5f ? 0.0f : pulseWidthDepth;

    lfoHertz = LfoHertz (p[19]);
    // Phase step for 32 samples at once: 1 Hz at 44100 gives about 0.00456.
    lfoStep = lfoHertz * (float) (t * 2.0 * pi * 32.0);

    cutoffOffset = 8.0f * p[6] - 1.5f;
    // Serves as the filter's damping, so a higher knob gives a smaller number and a sharper peak:
    // 0.5 gives 0.25.
    resonance = (1.0f - p[7]) * (1.0f - p[7]);
    cutoffLfoDepth = 2.5f * p[9] * p[9];
    cutoffEnvelopeDepth = 12.0f * p[8] - 6.0f;

    velocityOff = p[10] < 0.05f ? 1 : 0;
    // Changes sign at 0.5: above it harder notes are brighter, below it they are darker.
    cutoffVelocity = velocityOff != 0 ? 0.0f : 0.1f * p[10] - 0.05f;

    // Exponent of an envelope's speed per second: 0 gives e^5.5 ≈ 245, a time constant of 4 ms,
    // and 1 gives e^-2 ≈ 0.14, or 7.4 s.
    const auto envelope = [] (float v) { return 5.5 - 7.5 * (double) v; };
    attackCoefficient = Approach (t, envelope (p[15]));
    decayCoefficient = Approach (t, envelope (p[16]));
    sustainLevel = p[17];
    // Near 0 the release takes away a tenth of the remaining level at each sample.
    releaseCoefficient = p[18] < 0.01f ? 0.1f : Approach (t, envelope (p[18]));

    // The filter envelope and the glide step once a tick, so their coefficients cover 32 samples.
    const double tick = 32.0 * t;
    filterAttack = Approach (tick, envelope (p[11]));
    filterDecay = Approach (tick, envelope (p[12]));
    filterSustain = p[13] * p[13];
    filterRelease = Approach (tick, envelope (p[14]));
    glideCoefficient = p[4] < 0.02f ? 1.0f : Approach (tick, 6.0 - 7.0 * (double) p[4]);

    glideBend = GlideBendOf (p[5]);
}

// Missing data bytes count as 0, and system messages are ignored.
void JX10Engine::HandleMidiMessage (const uint8_t* bytes, int32_t length)
{
    if (bytes == nullptr || length < 1 || bytes[0] >= 0xF0)
        return;
    const int32_t status = bytes[0] & 0xF0;
    const int32_t channel = (bytes[0] & 0x0F) + 1;
    const int32_t d1 = length > 1 ? bytes[1] & 0x7F : 0;
    const int32_t d2 = length > 2 ? bytes[2] & 0x7F : 0;
    switch (status)
    {
        case 0x80:
        case 0x90:
            // A full queue is played early and in order, so no note is lost or written past the
            // end.
            if (eventCount == eventCapacity)
                ApplyEvents();
            // Velocity 0 stands for a release, which also covers a note-on sent with velocity 0.
            events[(size_t) eventCount++] = { channel, d1, status == 0x90 ? d2 : 0 };
            notesThisBlock = true;
            break;
        case 0xD0: pressureDepth = 0.00001f * (float) (d1 * d1); break;
        case 0xE0:
        {
            // A 14-bit value centred on 8192, which gives s = 0 and a factor of 1. The value 0
            // gives -8 semitones and a factor of 1.587: a longer half-period, a lower pitch.
            const int32_t b = d1 | (d2 << 7);
            const auto s = (float) (((double) b / 16384.0 * 2.0 - 1.0) * 8.0);
            bendFactors[(size_t) channel - 1] = (float) (1.0 / std::pow (1.05946309436, (double) s));
            break;
        }
        default: break;
    }
}

// Drops by octaves until both oscillators have at least three samples per half-period. With p = 10
// and detune 0.25 oscillator 2 would have 2.5, so p becomes 20 and it has 5. tune has to be above
// 0, or the loop would not end.
float JX10Engine::HalfPeriodOf (float note) const
{
    auto p = (float) ((double) tune * std::exp (-semitoneLog * (double) note));
    while (p < 3.0f || p * detune < 3.0f)
        p += p;
    return p;
}

// Clearing note marks the voice as having no key down. It still sounds until ProcessBlock finds
// its level below silence.
void JX10Engine::Release (Voice& voice) const
{
    voice.rate = releaseCoefficient;
    voice.target = 0.0f;
    voice.filterRate = filterRelease;
    voice.filterTarget = 0.0f;
    voice.note = 0;
}

void JX10Engine::NoteOn (int32_t channel, int32_t note, int32_t velocity)
{
    // With velocity off, 80 is used for the level and the cutoff, while velocityGain still takes
    // the played velocity.
    const int32_t vel = velocityOff != 0 ? 80 : velocity;
    const float velocityCutoff = (float) std::exp ((double) (cutoffVelocity * (float) (vel - 64)));

    // Monophonic with a key already down: voice 0 changes pitch and its envelope runs on. The note
    // fields of the other voices serve as a stack of held keys, to which NoteOff returns.
    if ((mode & 4) != 0 && voices[0].note > 0)
    {
        // Works from the top down, or voice 0's note would be copied into every entry. The last
        // entry drops out.
        for (size_t v = voiceCount - 1; v > 0; --v)
            voices[v].note = voices[v - 1].note;
        const float p = HalfPeriodOf ((float) note);
        auto& voice = voices[0];
        voice.targetHalfPeriod = p;
        if ((mode & 2) == 0)
            voice.halfPeriod = p;
        // Dividing by the half-period makes the cutoff follow the keyboard: an octave up doubles
        // it.
        voice.cutoffBase = velocityCutoff / p;
        voice.level += silence + silence;
        voice.note = note;
        voice.velocityGain = (float) velocity / 127.0f;
        voice.channel = channel;
        return;
    }

    int32_t held = 0;
    for (const auto& v : voices)
        if (v.note > 0)
            ++held;

    size_t k = 0;
    if ((mode & 4) == 0)
    {
        // Picks the quietest voice that is not in its attack, which a target of 2 marks. If all
        // are attacking, k stays 0 and voice 0 is taken over.
        float lowest = 100.0f;
        for (size_t v = 0; v < voiceCount; ++v)
            if (voices[v].level < lowest && voices[v].target < 2.0f)
            {
                lowest = voices[v].level;
                k = v;
            }
    }
    auto& voice = voices[k];

    // Each voice is tuned 0.002 semitones above the one before, so two voices on the same note
    // drift slowly against each other.
    const float p = HalfPeriodOf ((float) note + 0.002f * (float) k);
    voice.targetHalfPeriod = p;
    voice.detune = detune;

    // The distance to glide, from the last note played. From 60 to 72 it is 12, which doubles the
    // starting half-period and so begins at the pitch of 60, before glideBend.
    const int32_t d = (mode & 2) != 0 && ((mode & 1) != 0 || held > 0) ? note - lastNote : 0;
    // The bent start is kept where both oscillators can render it, as HalfPeriodOf keeps the note: the detuned
    // oscillator 2 at three samples or more too, else its band-limited step runs far out of its range.
    const auto bent = (float) ((double) p * std::pow (1.059463094359, (double) ((float) d - glideBend)));
    voice.halfPeriod = std::max ({ 3.0f, 3.0f / detune, bent });

    lastNote = note;
    voice.note = note;
    voice.velocityGain = (float) velocity / 127.0f;
    voice.channel = channel;
    voice.cutoffBase = velocityCutoff / p;

    const auto v64 = (float) (vel + 64);
    // For velocity 80 the bracket is 0.004 × 144² - 8 ≈ 74.9, for 127 about 137.9, and for 1 still
    // 8.9, so it stays positive.
    voice.level1 = levelTrim * 0.0005f * (0.004f * v64 * v64 - 8.0f);
    voice.level2 = voice.level1 * oscillator2Mix;

    // For pulse width, oscillator 2 starts half a cycle away from oscillator 1. start is the phase
    // left until oscillator 1's next pulse: phase1 itself on the way down, or on the way up the
    // path to phaseEnd1 and back, 2 × phaseEnd1 - phase1.
    if (Parameters()[20] < 0.5f)
    {
        float start = voice.phase1;
        voice.step2 = voice.step1;
        if (voice.step1 > 0.0f)
        {
            start = 2.0f * voice.phaseEnd1 - voice.phase1;
            voice.step2 = -voice.step1;
        }
        voice.phase2 = voice.phaseEnd2 = start + (float) pi * voice.halfPeriod;
        // Zeroes keep oscillator 2 silent until its first pulse fills these in.
        voice.sineA2 = voice.sineB2 = voice.sineCoefficient2 = voice.dc2 = 0.0f;
    }

    // ProcessBlock skips voices at or below silence, so a level left at 0 would never begin to
    // rise.
    voice.level += silence + silence;
    voice.rate = attackCoefficient;
    // An aim of 2 carries the level past 1 without slowing to a crawl; ProcessBlock takes the
    // crossing as the end of the attack.
    voice.target = 2.0f;
    voice.filterRate = filterAttack;
    voice.filterTarget = 2.0f;
}

void JX10Engine::NoteOff (int32_t note)
{
    if ((mode & 4) != 0 && voices[0].note == note)
    {
        size_t queued = 0;
        // The lowest filled entry is the most recent key still held.
        for (size_t v = 1; v < voiceCount && queued == 0; ++v)
            if (voices[v].note > 0)
                queued = v;
        auto& voice = voices[0];
        if (queued == 0)
        {
            Release (voice);
            return;
        }
        voice.note = voices[queued].note;
        voices[queued].note = 0;
        const float p = HalfPeriodOf ((float) voice.note);
        voice.targetHalfPeriod = p;
        if ((mode & 2) == 0)
            voice.halfPeriod = p;
        // The stack holds note numbers without velocities, so the cutoff follows the pitch alone
        // here.
        voice.cutoffBase = 1.0f / p;
        return;
    }
    // In monophonic mode this also takes a released key out of the stack while voice 0 plays on.
    for (auto& voice : voices)
        if (voice.note == note)
            Release (voice);
}

// Events carry no time within the block, so they act together, in order of arrival.
void JX10Engine::ApplyEvents()
{
    for (int32_t i = 0; i < eventCount; ++i)
    {
        const auto& e = events[(size_t) i];
        if (e.velocity > 0)
            NoteOn (e.channel, e.note, e.velocity);
        else
            NoteOff (e.note);
    }
    eventCount = 0;
}

void JX10Engine::ProcessBlock (float* left, float* right, int32_t count)
{
    count = std::clamp (count, 0, maxBlock);
    ApplyEvents();
    const bool hadNotes = notesThisBlock;
    notesThisBlock = false;
    // activeVoices dates from the end of the last block and does not count new notes.
    // notesThisBlock covers them, including any played early from a full queue. During silence the
    // LFO and the noise stand still.
    if (! hadNotes && activeVoices == 0)
    {
        std::fill (left, left + count, 0.0f);
        std::fill (right, right + count, 0.0f);
        return;
    }

    const float q = resonance;
    // Ceiling for the filter coefficient, lower with more damping: 1.97 at q = 0 and 1.12 at q =
    // 1.
    const float limit = 1.97f - 0.85f * q;
    // Worked out before the loop so that changed depths and pressure count from the first sample,
    // ahead of the next tick.
    float s = std::sin (lfoPhase);
    float cutoff = cutoffOffset + (cutoffLfoDepth + pressureDepth) * s;
    float pulseWidth = 1.0f + s * pulseWidthDepth;
    float vibrato = 1.0f + s * vibratoDepth;

    for (int32_t i = 0; i < count; ++i)
    {
        noiseState = noiseState * 196314165u + 907633515u;
        // 23 random bits become the mantissa of a float from 2 to just under 4; less 3, that is
        // noise from -1 to just under 1. All voices share it.
        const float w = (std::bit_cast<float> ((noiseState & 0x7FFFFFu) | 0x40000000u) - 3.0f) * noiseMix;

        bool tick = false;
        if (lfoCounter > 0)
            --lfoCounter;
        else
        {
            lfoPhase += lfoStep;
            if ((double) lfoPhase > pi)
                lfoPhase -= (float) (2.0 * pi);
            s = std::sin (lfoPhase);
            cutoff = cutoffOffset + (cutoffLfoDepth + pressureDepth) * s;
            pulseWidth = 1.0f + s * pulseWidthDepth;
            vibrato = 1.0f + s * vibratoDepth;
            lfoCounter = 32;
            tick = true;
        }

        float sum = 0.0f;
        for (auto& v : voices)
        {
            if (v.level <= silence)
                continue;
            const float bend = bendFactors[(size_t) std::clamp (v.channel, 1, channelCount) - 1];

            // The phase climbs to phaseEnd1, turns and comes back, with a pulse of sin (x) / x
            // around zero, one in two half-periods. Between pulses the sine comes from the
            // recursion on its last two values, without calling sin.
            float x = v.phase1 + v.step1;
            float out1 = 0.0f;
            if (x > 1.0f)
            {
                if (x > v.phaseEnd1)
                {
                    x = v.phaseEnd1 + v.phaseEnd1 - x;
                    v.step1 = -v.step1;
                }
                v.phase1 = x;
                const float y = v.sineA1 * v.sineCoefficient1 - v.sineB1;
                v.sineB1 = v.sineA1;
                v.sineA1 = y;
                out1 = y / x;
            }
            else
            {
                // A new pulse begins. Pitch is read only here, so glide, vibrato and bend cannot
                // break a running sine. The curve is even, so flipping the sign of x does not
                // change its value.
                v.phase1 = x = -x;
                const float n = v.halfPeriod * vibrato * bend;
                // For n = 50.1 this gives 49.5, so the sweep ends at 49.5 π, a peak or trough of
                // the sine. The sine is symmetric there, which lets the recursion simply run on
                // while x turns back.
                const float e = std::floor (n + 0.5f) - 0.5f;
                // The pulse's average over a full cycle, taken off at each sample so that the
                // running sum in saw does not drift.
                v.dc1 = -0.5f * v.level1 / e;
                v.phaseEnd1 = e * (float) pi;
                v.step1 = v.phaseEnd1 / n;
                v.sineA1 = v.level1 * std::sin (x);
                v.sineB1 = v.level1 * std::sin (x - v.step1);
                v.sineCoefficient1 = 2.0f * std::cos (v.step1);
                // Near zero the quotient is close to 1, so the level itself is used and x = 0 is
                // not divided by.
                out1 = x * x > 0.1f ? v.sineA1 / x : v.level1;
            }

            // The same scheme for oscillator 2, with detune and pulseWidth where oscillator 1 has
            // vibrato.
            x = v.phase2 + v.step2;
            float out2 = 0.0f;
            if (x > 1.0f)
            {
                if (x > v.phaseEnd2)
                {
                    x = v.phaseEnd2 + v.phaseEnd2 - x;
                    v.step2 = -v.step2;
                }
                v.phase2 = x;
                const float y = v.sineA2 * v.sineCoefficient2 - v.sineB2;
                v.sineB2 = v.sineA2;
                v.sineA2 = y;
                out2 = y / x;
            }
            else
            {
                v.phase2 = x = -x;
                const float n = v.halfPeriod * v.detune * pulseWidth * bend;
                const float e = std::floor (n + 0.5f) - 0.5f;
                v.dc2 = -0.5f * v.level2 / e;
                v.phaseEnd2 = e * (float) pi;
                v.step2 = v.phaseEnd2 / n;
                v.sineA2 = v.level2 * std::sin (x);
                v.sineB2 = v.level2 * std::sin (x - v.step2);
                v.sineCoefficient2 = 2.0f * std::cos (v.step2);
                out2 = x * x > 0.1f ? v.sineA2 / x : v.level2;
            }

            // A running sum turns the pulses into saws, and 0.997 lets old offsets fade.
            // Oscillator 2 is subtracted: at equal level and pitch, half a cycle apart, the two
            // make a square wave.
            v.saw = v.saw * 0.997f + v.dc1 + out1 - v.dc2 - out2;
            v.level += v.rate * (v.target - v.level);

            if (tick)
            {
                // Passes 3 when the target is 2 and the level is above 1, which ends the attack.
                // The sustain target is at most 1, so the test does not fire again.
                if (v.level + v.target > 3.0f)
                {
                    v.rate = decayCoefficient;
                    v.target = sustainLevel;
                }
                v.filterLevel += v.filterRate * (v.filterTarget - v.filterLevel);
                if (v.filterLevel + v.filterTarget > 3.0f)
                {
                    v.filterRate = filterDecay;
                    v.filterTarget = filterSustain;
                }
                // A single value for all voices, moved 0.5 % of the way at a time, which softens
                // jumps from knobs and pressure.
                smoothedCutoff += 0.005f * (cutoff - smoothedCutoff);
                // Dividing by bend moves the cutoff along with the bent pitch.
                v.cutoff = std::max (0.005f, v.cutoffBase * std::exp (smoothedCutoff + cutoffEnvelopeDepth * v.filterLevel) / bend);
                v.halfPeriod += glideCoefficient * (v.targetHalfPeriod - v.halfPeriod);
                // Steps a second time while the half-period is still too long, so a glide up in
                // pitch runs faster than one down.
                if (v.halfPeriod > v.targetHalfPeriod)
                    v.halfPeriod += glideCoefficient * (v.targetHalfPeriod - v.halfPeriod);
            }
            v.cutoff = std::min (v.cutoff, limit);

            x = v.saw + w;
            // A state-variable filter fed with the sum of this input and the last. The cubic term
            // grows with the band signal and holds the resonance down when q is near 0.
            v.low += v.cutoff * v.band;
            v.band -= v.cutoff * (v.low + q * v.band - x - v.lastInput);
            v.band -= 0.2f * v.band * v.band * v.band;
            v.lastInput = x;

            sum += v.level * v.velocityGain * v.low;
        }
        left[i] = sum;
        right[i] = sum;
    }

    activeVoices = voiceCount;
    // Faded voices are cleared, so their next note starts with the filter at rest. Once none is
    // left, later blocks without notes take the early return.
    for (auto& v : voices)
        if (v.level < silence)
        {
            v.level = 0.0f;
            v.target = 0.0f;
            v.low = v.band = v.lastInput = 0.0f;
            --activeVoices;
        }
}

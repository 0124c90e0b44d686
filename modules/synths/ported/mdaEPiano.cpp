/*
 * Plays a sampled electric piano by mixing decaying table voices into a stereo sum that then
 * passes a treble shelf and an LFO. SetProgram and SetParameter change the bank and then have
 * UpdateParameters derive the coefficients that the audio code reads. RenderBlock applies the
 * block's messages first, so HandleNote and HandleController finish before any sample is mixed.
 * Pitch, level and pan are fixed when a note starts, whereas treble, overdrive and LFO settings
 * also reach notes already sounding.
 */
#include "modules/synths/ported/mdaEPiano.h"

#include "modules/synths/ported/SampleTables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
    const SamplePianoProgramRow ePianoPrograms[mdaEPiano::programCount] = {
        { "Plain", { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.146f, 0.0f } },
        { "Bright", { 0.5f, 0.5f, 1.0f, 0.8f, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.146f, 0.5f } },
        { "Mellow", { 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.246f, 0.0f } },
        { "Autopan", { 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.246f, 0.0f } },
        { "Tremolo", { 0.5f, 0.5f, 0.5f, 0.5f, 0.75f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.246f, 0.0f } },
    };

    const char* const ePianoParameterNames[mdaEPiano::parameterCount] = {
        "Envelope Decay", "Envelope Release", "Hardness", "Treble Boost", "Modulation", "LFO Rate",
        "Velocity Sense", "Stereo Width", "Polyphony", "Fine Tuning", "Random Detuning", "Overdrive",
    };
}

mdaEPiano::mdaEPiano()
{
    LoadPrograms (ePianoPrograms);
    UpdateParameters();
}

const char* mdaEPiano::ParameterName (int32_t index)
{
    return index >= 0 && index < parameterCount ? ePianoParameterNames[index] : ePianoParameterNames[parameterCount - 1];
}

const char* mdaEPiano::ParameterLabel (int32_t index)
{
    switch (index)
    {
        case 5: return "Hz";
        case 8: return "voices";
        case 9: case 10: return "cents";
        default: return "%";
    }
}

std::string mdaEPiano::ParameterDisplay (int32_t index) const
{
    const float v = GetParameter (index);
    char text[16] {};
    switch (index)
    {
        case 2: case 3: case 9: std::snprintf (text, sizeof (text), "%.0f", (double) (100.0f * v - 50.0f)); break;
        // The middle means no modulation and either side counts up to 100: 0.75 reads Trem 50 and
        // 0.25 reads Pan 50, matching the signs set in UpdateParameters.
        case 4:
            if (v > 0.5f)
                std::snprintf (text, sizeof (text), "Trem %.0f", (double) (200.0f * v - 100.0f));
            else
                std::snprintf (text, sizeof (text), "Pan %.0f", (double) (100.0f - 200.0f * v));
            break;
        case 5: std::snprintf (text, sizeof (text), "%.2f", std::exp (6.22 * (double) v - 2.61)); break;
        case 7: std::snprintf (text, sizeof (text), "%.0f", (double) (200.0f * v)); break;
        case 8: std::snprintf (text, sizeof (text), "%d", (int) polyphony); break;
        case 10: std::snprintf (text, sizeof (text), "%.1f", (double) (50.0f * v * v)); break;
        case 11: std::snprintf (text, sizeof (text), "%.1f", (double) (100.0f * v)); break;
        default: std::snprintf (text, sizeof (text), "%.0f", (double) (100.0f * v)); break;
    }
    // Cuts the text to eight characters; Trem 100 just fits.
    text[8] = 0;
    return text;
}

void mdaEPiano::SetProgram (int32_t index)
{
    if (index < 0 || index >= programCount)
        return;
    currentProgram = index;
    UpdateParameters();
}

void mdaEPiano::SetParameter (int32_t index, float value)
{
    if (index < 0 || index >= parameterCount)
        return;
    programs[(size_t) currentProgram].values[index] = value;
    UpdateParameters();
}

float mdaEPiano::GetParameter (int32_t index) const
{
    return index >= 0 && index < parameterCount ? Parameters()[index] : 0.0f;
}

bool mdaEPiano::GetProgramNameIndexed (int32_t index, std::string& name) const
{
    if (index < 0 || index >= programCount)
        return false;
    const auto& text = programs[(size_t) index].programName;
    name.assign (text, strnlen (text, nameSize));
    return true;
}

bool mdaEPiano::CopyProgram (int32_t destination)
{
    if (destination < 0 || destination >= programCount)
        return false;
    programs[(size_t) destination] = programs[(size_t) currentProgram];
    return true;
}

// Overwrites both modulation depths too, so a depth set by the modulation wheel lasts only until
// the next parameter or program change.
void mdaEPiano::UpdateParameters()
{
    const float* p = Parameters();
    const float i = inverseRate;
    hardness = (int32_t) (12.0f * p[2] - 6.0f);
    // Gives -1 at 0, 0 at 0.5 and 3 at 1. At -1 RenderBlock cancels the highs and leaves just the
    // low-passed signal.
    trebleGain = 4.0f * p[3] * p[3] - 1.0f;
    trebleCoeff = 1.0f - std::exp (-i * (p[3] > 0.5f ? 14000.0f : 5000.0f));
    leftModulation = rightModulation = 2.0f * p[4] - 1.0f;
    if (p[4] < 0.5f)
        rightModulation = -rightModulation;
    lfoStep = 6.283f * i * std::exp (6.22f * p[5] - 2.61f);
    // Runs from 1.5 at 0.25 to 3 at 1. The extra term below 0.25 is 0 at that point, so the curve
    // has no jump, and it brings the value down to 0.25 at 0.
    velocitySensitivity = 1.0f + 2.0f * p[6];
    if (p[6] < 0.25f)
        velocitySensitivity -= 0.75f - 3.0f * p[6];
    width = 0.03f * p[7];
    polyphony = voiceCount;
    fineTune = p[9] - 0.5f;
    randomDetune = 0.077f * p[10] * p[10];
    overdrive = 1.8f * p[11];
}

void mdaEPiano::HandleNote (int32_t key, int32_t velocity)
{
    const float* p = Parameters();
    if (velocity <= 0)
    {
        // A release steepens the decay and does not stop the voice. With key 60 and p[1] at 0.5
        // the inner exponent is 4.1, a rate of about 60 per second, so the level falls to 1/e in
        // roughly 17 ms.
        const float decay = (float) std::exp (-(double) inverseRate * std::exp (6.0 + 0.01 * key - 5.0 * (double) p[1]));
        for (auto& v : voices)
            if (v.key == key)
                v.decay = decay;
        return;
    }
    Voice& voice = NewVoice();

    // The detuning looks random but is fixed per key: key 64 gives 16 % 13 = 3, thus -3.5 steps.
    // Keys equally far above and below 60 get the same offset.
    const int32_t k = (key - 60) * (key - 60);
    float t = fineTune + randomDetune * ((float) (k % 13) - 6.5f);

    // Groups come in threes, one per velocity layer, in rising key order. The bound stops at the
    // last zone, which therefore takes every higher key; a positive hardness lets a lower zone's
    // recording reach further up.
    size_t z = 0;
    while (z + 3 < ePianoKeyGroups.size() && key > ePianoKeyGroups[z].high + hardness)
        z += 3;

    size_t g = z;
    if (velocity > 48)
        ++g;
    if (velocity > 80)
        ++g;
    // Each recording is tuned from the key it truly sounds, so that a key keeps its pitch across the layers.
    t += (float) ((double) key - SampleTables::ePianoRoots[g]);
    // A fixed-point step in which 65536 is one table sample per output sample. The constant is ln
    // 2 / 12, so 12 semitones double the step.
    voice.step = (int32_t) (65536.0 * ePianoTableRate * (double) inverseRate * std::exp (0.05776226505 * (double) t));
    voice.frac = 0;
    voice.pos = ePianoKeyGroups[g].start;
    voice.end = ePianoKeyGroups[g].end - 1;
    voice.loopLength = ePianoKeyGroups[g].loopLength;

    voice.env = (3.0f + 2.0f * velocitySensitivity) * std::pow (0.0078f * (float) velocity, velocitySensitivity);
    if (key > 60)
        voice.env *= std::exp (0.01f * (float) (60 - key));

    voice.key = key;
    const int32_t n = std::clamp (key, 12, 108);
    const float gain = volume * headroom;
    // The two gains add up to 2 * gain whatever the key. With width 0.015, key 108 gets 1.72 on
    // the right and 0.28 on the left, in units of gain.
    voice.outRight = gain + gain * width * (float) (n - 60);
    voice.outLeft = 2.0f * gain - voice.outRight;

    const int32_t m = std::max (n, 44);
    voice.decay = (float) std::exp (-(double) inverseRate * std::exp (-1.0 + 0.03 * m - 2.0 * (double) p[0]));
}

void mdaEPiano::ApplyMessages (const juce::MidiBuffer& midi)
{
    ForEachMessage (midi, [this] (int32_t key, int32_t velocity) { HandleNote (key, velocity); },
                    [this] (int32_t number, int32_t value) { HandleController (number, value); });
}

void mdaEPiano::HandleController (int32_t a, int32_t b)
{
    if (a == 7)
        volume = 0.00002f * (float) (b * b);
    else if (a == 1)
    {
        const float m = 0.0078f * (float) b;
        if (m > 0.05f)
        {
            leftModulation = rightModulation = m;
            if (Parameters()[4] < 0.5f)
                rightModulation = -m;
        }
    }
    else if (a >= 123)
        for (auto& v : voices)
            v.decay = 0.99f;
}

void mdaEPiano::RenderBlock (float* left, float* right, int32_t frames, const juce::MidiBuffer& midi)
{
    ApplyMessages (midi);

    const int16_t* w = SampleTables::ePiano;
    for (int32_t f = 0; f < frames; ++f)
    {
        float l = 0.0f, r = 0.0f;
        for (int32_t i = 0; i < activeVoices; ++i)
        {
            Voice& v = voices[(size_t) i];
            const int32_t s = v.NextSample (w);
            float x = v.env * (float) s * (1.0f / 32768.0f);
            v.env *= v.decay;

            // Bends the positive half alone: with overdrive 0.9 a peak of 0.5 becomes 0.275. The
            // floor stops a loud peak from folding below the negative envelope.
            if (x > 0.0f)
            {
                x -= overdrive * x * x;
                if (x < -v.env)
                    x = -v.env;
            }
            l += v.outLeft * x;
            r += v.outRight * x;
        }

        trebleLeft += trebleCoeff * (l - trebleLeft);
        trebleRight += trebleCoeff * (r - trebleRight);
        l += trebleGain * (l - trebleLeft);
        r += trebleGain * (r - trebleRight);

        lfoSine += lfoStep * lfoCosine;
        // Uses the sine just updated above; with the old one the oscillator's amplitude would grow
        // on each step.
        lfoCosine -= lfoStep * lfoSine;

        left[f] = l + l * leftModulation * lfoCosine;
        right[f] = r + r * rightModulation * lfoCosine;
    }

    // Clears decayed filter states before they shrink into denormal numbers, which can slow
    // arithmetic badly.
    if (std::abs (trebleLeft) < 1.0e-10f)
        trebleLeft = 0.0f;
    if (std::abs (trebleRight) < 1.0e-10f)
        trebleRight = 0.0f;
    DropFadedVoices();
}

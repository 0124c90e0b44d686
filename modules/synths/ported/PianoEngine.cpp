/*
 * Plays piano notes from recorded samples. HandleNote picks a key group and fixes a voice's pitch,
 * level, filter, panning and decay at note-on; Render then runs the active voices and widens their
 * sum with a short comb delay. UpdateParameters turns the current program into the values both
 * use, so it must follow each parameter change. Most settings therefore reach only later notes,
 * while the comb depth acts on sounding ones too.
 */
#include "modules/synths/ported/PianoEngine.h"

#include "modules/synths/ported/SampleTables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    const SamplePianoProgramRow pianoPrograms[PianoEngine::programCount] = {
        { "Bright", { 0.5f, 0.5f, 0.5f, 0.5f, 0.803f, 0.251f, 0.333f, 0.5f, 0.33f, 0.5f, 0.246f, 0.5f } },
        { "Plain", { 0.5f, 0.5f, 0.5f, 0.5f, 0.751f, 0.0f, 0.452f, 0.0f, 0.33f, 0.5f, 0.0f, 0.5f } },
        { "Compressed", { 0.902f, 0.399f, 0.623f, 0.5f, 1.0f, 0.331f, 0.299f, 0.499f, 0.33f, 0.5f, 0.0f, 0.5f } },
        { "Dance", { 0.399f, 0.251f, 1.0f, 0.5f, 0.672f, 0.124f, 0.127f, 0.249f, 0.33f, 0.5f, 0.283f, 0.667f } },
        { "Concert", { 0.648f, 0.5f, 0.5f, 0.5f, 0.298f, 0.602f, 0.55f, 0.85f, 0.356f, 0.5f, 0.339f, 0.66f } },
        { "Dark", { 0.5f, 0.602f, 0.0f, 0.5f, 0.304f, 0.2f, 0.336f, 0.651f, 0.33f, 0.5f, 0.317f, 0.5f } },
        { "School", { 0.45f, 0.598f, 0.626f, 0.5f, 0.603f, 0.5f, 0.174f, 0.331f, 0.33f, 0.5f, 0.421f, 0.801f } },
        { "Broken", { 0.05f, 0.957f, 0.5f, 0.5f, 0.299f, 1.0f, 0.0f, 0.5f, 0.33f, 0.45f, 0.718f, 0.0f } },
    };

    const char* const pianoParameterNames[PianoEngine::parameterCount] = {
        "Envelope Decay", "Envelope Release", "Hardness Offset", "Velocity to Hardness", "Muffling Filter",
        "Velocity to Muffling", "Velocity Sensitivity", "Stereo Width", "Polyphony", "Fine Tuning",
        "Random Detuning", "Stretch Tuning",
    };
}

PianoEngine::PianoEngine()
{
    // Must come first, since UpdateParameters reads the current program.
    LoadPrograms (pianoPrograms);
    UpdateParameters();
}

const char* PianoEngine::ParameterName (int32_t index)
{
    // An index out of range, negative included, gets the last name.
    return index >= 0 && index < parameterCount - 1 ? pianoParameterNames[index] : pianoParameterNames[parameterCount - 1];
}

const char* PianoEngine::ParameterUnit (int32_t index)
{
    if (index == 8)
        return "voices";
    return index >= 9 ? "cents" : "%";
}

std::string PianoEngine::ParameterText (int32_t index, float v)
{
    char text[16] {};
    switch (index)
    {
        case 2: case 9: case 11: std::snprintf (text, sizeof (text), "%+.1f", (double) (100.0f * v - 50.0f)); break;
        case 4: std::snprintf (text, sizeof (text), "%.0f", (double) (100.0f - 100.0f * v)); break;
        case 7: std::snprintf (text, sizeof (text), "%.0f", (double) (200.0f * v)); break;
        case 8: std::snprintf (text, sizeof (text), "%d", (int) voiceCount); break;
        // Squared like randomDetune, whose largest offset is 6.5 * 0.077, about half a semitone or
        // 50 cents.
        case 10: std::snprintf (text, sizeof (text), "%.1f", (double) (50.0f * v * v)); break;
        default: std::snprintf (text, sizeof (text), "%.0f", (double) (100.0f * v)); break;
    }
    // Limits the text to eight characters.
    text[8] = 0;
    return text;
}

void PianoEngine::UpdateParameters()
{
    const float* p = Parameters();
    // The cast truncates towards zero, so settings from about 0.42 to 0.58 all give 0.
    hardness = (int32_t) (12.0f * p[2] - 6.0f);
    hardnessVelocity = 0.12f * p[3];
    muffleVelocity = 5.0f * p[5] * p[5];
    velocitySensitivity = 1.0f + 2.0f * p[6];
    // Steepens the lowest quarter without a jump: 0 gives 0.25, and at 0.25 the correction is 0,
    // leaving 1.5.
    if (p[6] < 0.25f)
        velocitySensitivity -= 0.75f - 3.0f * p[6];
    fineTune = p[9] - 0.5f;
    randomDetune = 0.077f * p[10] * p[10];
    stretch = 0.000434f * (p[11] - 0.5f);
    combDepth = p[7] * p[7];
    trim = 1.5f - 0.79f * combDepth;
    width = std::min (0.03f, 0.04f * p[7]);
    polyphony = voiceCount;
}

void PianoEngine::SetSampleRate (int32_t rate)
{
    sampleRate = (float) rate;
    inverseRate = 1.0f / sampleRate;
    // The index wraps by AND, so the mask must be a power of two less one. The longer delay at
    // high rates keeps its time similar: 127 samples at 44100 Hz is 2.9 ms, 255 at 96000 Hz is 2.7
    // ms.
    combMask = rate >= 64001 ? 255 : 127;
    comb.fill (0.0f);
    UpdateParameters();
}

void PianoEngine::Release (int32_t key)
{
    // Keys from here up ring on after release.
    if (key >= firstUndampedKey)
        return;
    const float* p = Parameters();
    // A factor per sample, scaled by the rate so the fade lasts equally long at any rate. Key 60
    // at setting 0.5 falls by exp(2.02), about 7.5 nepers a second.
    const float decay = (float) std::exp (-(double) inverseRate * std::exp (2.0 + 0.017 * key - 2.0 * (double) p[1]));
    for (auto& v : voices)
        if (v.key == key)
            v.decay = decay;
}

void PianoEngine::HandleNote (int32_t key, int32_t velocity)
{
    if (velocity <= 0)
    {
        Release (key);
        return;
    }
    const float* p = Parameters();
    const int32_t v = std::min (velocity, 100);
    Voice& voice = NewVoice();

    const int32_t k = (key - 60) * (key - 60);
    // Not random per note: the offset depends on the key alone. Keys 56 and 64 both have k = 16,
    // and 16 % 13 = 3 gives -3.5 steps.
    float t = fineTune + randomDetune * ((float) (k % 13) - 6.5f);
    if (key > 60)
        t += stretch * (float) k;

    // Shifts the group limits, so harder notes take a lower group. Velocity 100 with setting 0.5
    // adds 0.06 * 60 = 3.6, cut to 3 keys.
    int32_t s = hardness;
    if (velocity > 40)
        s += (int32_t) (hardnessVelocity * (float) (v - 40));

    // Stops at the last group, which also serves keys above its limit.
    size_t g = 0;
    while (g + 1 < pianoKeyGroups.size() && key > pianoKeyGroups[g].high + s)
        ++g;
    const KeyGroup& group = pianoKeyGroups[g];

    // Tuned from the key the recording truly sounds, not the key it was meant to.
    t += (float) ((double) key - SampleTables::pianoRoots[g]);
    // 0.05776226505 is ln 2 / 12, so t is in semitones. A step of 65536 is one table sample per
    // output sample.
    voice.step = (int32_t) (65536.0 * pianoTableRate * (double) inverseRate * std::exp (0.05776226505 * (double) t));
    voice.frac = 0;
    voice.pos = group.start;
    voice.end = group.end;
    voice.loopLength = group.loopLength;

    voice.env = (0.5f + velocitySensitivity) * std::pow (0.0078f * (float) v, velocitySensitivity);

    float c = 50.0f + p[4] * p[4] * muffle + muffleVelocity * (float) (v - 64);
    c = std::max (c, 55.0f + 0.25f * (float) key);
    // The cap comes last and bounds the filter coefficient: 210 * 210 / 44100 is 1 at 44100 Hz.
    c = std::min (c, 210.0f);
    voice.cutoff = c * c * inverseRate;
    voice.f0 = voice.f1 = 0.0f;

    voice.key = key;
    const int32_t n = std::clamp (key, 12, 108);
    const float gain = volume * trim * headroom;
    // Left and right sum to twice the gain. With width 0.03, key 72 gets 1.36 on the right and
    // 0.64 on the left.
    voice.outRight = gain + gain * width * (float) (n - 60);
    voice.outLeft = 2.0f * gain - voice.outRight;

    // Keys below 44 decay like key 44.
    const int32_t m = std::max (n, 44);
    float d = 2.0f * p[0];
    // Below 0.5 the setting acts less steeply: 0 gives 0.25 instead of 0, and both forms meet at
    // 1.
    if (d < 1.0f)
        d += 0.25f - 0.5f * p[0];
    voice.decay = (float) std::exp (-(double) inverseRate * std::exp (-0.6 + 0.033 * m - (double) d));
}

void PianoEngine::ApplyMessages (const juce::MidiBuffer& midi)
{
    ForEachMessage (midi, [this] (int32_t key, int32_t velocity) { HandleNote (key, velocity); },
                    [this] (int32_t number, int32_t value) { HandleController (number, value); });
}

void PianoEngine::HandleController (int32_t a, int32_t b)
{
    // Value 0 gives 161.29 and 127 gives 0, which lowers the filter cutoff of later notes.
    if (a == 1 || a == 67)
        muffle = 0.01f * (float) ((127 - b) * (127 - b));
    else if (a == 7)
        volume = 0.00002f * (float) (b * b);
    else if (a >= 123)
    {
        // Fades rather than cuts: at 0.99 per sample a voice is down to a thousandth after about
        // 690 samples.
        for (auto& v : voices)
            v.decay = 0.99f;
        muffle = 160.0f;
    }
}

void PianoEngine::Render (float* left, float* right, int32_t frames)
{
    const int16_t* w = SampleTables::piano;
    for (int32_t f = 0; f < frames; ++f)
    {
        float l = 0.0f, r = 0.0f;
        for (int32_t i = 0; i < activeVoices; ++i)
        {
            Voice& v = voices[(size_t) i];
            const int32_t s = v.NextSample (w);
            const float x = (float) s * v.env * (1.0f / 32768.0f);
            v.env *= v.decay;

            v.f0 += v.cutoff * (v.f1 + x - v.f0);
            v.f1 = x;

            l += v.outLeft * v.f0;
            r += v.outRight * v.f0;
            // A runaway or invalid voice is dropped for this frame rather than reaching the output.
            if (! (std::abs (l) < 2.0f))
                l = 0.0f;
            // The negated comparison also catches NaN, for which every ordered comparison is
            // false.
            if (! (std::abs (r) < 2.0f))
                r = 0.0f;
        }

        comb[(size_t) combPos] = l + r;
        combPos = (combPos + 1) & combMask;
        // After the advance this is the oldest entry, written combMask samples ago. Adding it left
        // and subtracting it right leaves the mono sum unchanged.
        const float y = combDepth * comb[(size_t) combPos];
        left[f] = l + y;
        right[f] = r - y;
    }
    // Done after the loop, so activeVoices stays fixed while rendering.
    DropFadedVoices();
}

/*
 * Renders the FM voices and holds their factory programs. Update turns the current program's 0..1
 * parameters into per-sample coefficients, HandleNote copies the ones a note needs into a voice,
 * and RenderBlock first applies the block's messages and then runs the voices sample by sample.
 * Envelope rates and pitch are therefore fixed in a voice when it starts or is released, while
 * waveshape, modulator feed-through and vibrato are read live from the engine. A voice counts as
 * free once its level falls to the silence threshold.
 */
#include "modules/synths/ported/DX10.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    struct ProgramRow
    {
        const char* name;
        float values[DX10::parameterCount];
    };

    // The values stand in the order of parameterLabels, and Update reads them by that position, so
    // a reordering must be made in all three places.
    const ProgramRow programTable[DX10::programCount] = {
        { "E.Piano Pad", { 0.0f, 0.7f, 0.4f, 0.23f, 0.184f, 0.27f, 0.474f, 0.224f, 0.8f, 0.974f, 0.25f, 0.5f, 0.5f, 0.428f, 0.836f, 0.5f } },
        { "Bright E.Piano", { 0.0f, 0.65f, 0.441f, 0.842f, 0.329f, 0.23f, 0.8f, 0.05f, 0.8f, 0.9f, 0.0f, 0.5f, 0.5f, 0.447f, 0.0f, 0.414f } },
        { "Jazz E.Piano", { 0.0f, 0.5f, 0.1f, 0.671f, 0.0f, 0.441f, 0.336f, 0.243f, 0.8f, 0.5f, 0.0f, 0.5f, 0.5f, 0.178f, 0.0f, 0.5f } },
        { "Soft Chimes", { 0.4f, 0.6f, 0.65f, 0.76f, 0.0f, 0.39f, 0.25f, 0.16f, 0.9f, 0.5f, 0.362f, 0.5f, 0.5f, 0.401f, 0.296f, 0.493f } },
        { "Chiff Organ", { 0.6f, 0.99f, 0.4f, 0.32f, 0.283f, 0.57f, 0.3f, 0.05f, 0.24f, 0.5f, 0.138f, 0.5f, 0.5f, 0.283f, 0.822f, 0.5f } },
        { "Tinkle", { 0.0f, 0.5f, 0.65f, 0.368f, 0.651f, 0.395f, 0.55f, 0.257f, 0.9f, 0.5f, 0.3f, 0.8f, 0.5f, 0.0f, 0.414f, 0.5f } },
        { "Space Pad", { 0.0f, 0.7f, 0.52f, 0.23f, 0.197f, 0.52f, 0.72f, 0.28f, 0.73f, 0.5f, 0.25f, 0.5f, 0.5f, 0.336f, 0.428f, 0.5f } },
        { "Harp", { 0.0f, 0.5f, 0.7f, 0.16f, 0.0f, 0.158f, 0.349f, 0.0f, 0.28f, 0.9f, 0.0f, 0.618f, 0.5f, 0.401f, 0.0f, 0.5f } },
        { "FM Guitar", { 0.0f, 0.5f, 0.1f, 0.39f, 0.0f, 0.49f, 0.25f, 0.25f, 0.8f, 0.5f, 0.0f, 0.5f, 0.5f, 0.263f, 0.145f, 0.5f } },
        { "FM Trumpet", { 0.0f, 0.99f, 0.1f, 0.23f, 0.0f, 0.0f, 0.2f, 0.45f, 0.8f, 0.0f, 0.112f, 0.6f, 0.5f, 0.711f, 0.0f, 0.401f } },
        { "Horn", { 0.28f, 0.99f, 0.28f, 0.23f, 0.0f, 0.18f, 0.4f, 0.3f, 0.8f, 0.5f, 0.0f, 0.4f, 0.5f, 0.217f, 0.48f, 0.5f } },
        { "Reed 1", { 0.22f, 0.99f, 0.25f, 0.17f, 0.0f, 0.24f, 0.31f, 0.257f, 0.9f, 0.757f, 0.0f, 0.5f, 0.5f, 0.697f, 0.803f, 0.5f } },
        { "Reed 2", { 0.22f, 0.99f, 0.25f, 0.45f, 0.07f, 0.24f, 0.31f, 0.36f, 0.9f, 0.5f, 0.211f, 0.5f, 0.5f, 0.184f, 0.0f, 0.414f } },
        { "Violin", { 0.697f, 0.99f, 0.421f, 0.23f, 0.138f, 0.75f, 0.39f, 0.513f, 0.8f, 0.316f, 0.467f, 0.678f, 0.5f, 0.743f, 0.757f, 0.487f } },
        { "Chunky Bass", { 0.0f, 0.4f, 0.0f, 0.28f, 0.125f, 0.474f, 0.25f, 0.1f, 0.5f, 0.5f, 0.0f, 0.4f, 0.5f, 0.579f, 0.592f, 0.5f } },
        { "E.Bass", { 0.23f, 0.5f, 0.1f, 0.395f, 0.0f, 0.388f, 0.092f, 0.25f, 0.15f, 0.5f, 0.2f, 0.2f, 0.5f, 0.178f, 0.822f, 0.5f } },
        { "Thick Bass", { 0.0f, 0.6f, 0.4f, 0.17f, 0.145f, 0.29f, 0.35f, 0.1f, 0.9f, 0.5f, 0.0f, 0.4f, 0.5f, 0.441f, 0.309f, 0.5f } },
        { "Sine Bass", { 0.0f, 0.6f, 0.49f, 0.17f, 0.151f, 0.099f, 0.4f, 0.0f, 0.9f, 0.5f, 0.0f, 0.4f, 0.5f, 0.118f, 0.013f, 0.5f } },
        { "Upright Bass 1", { 0.3f, 0.5f, 0.4f, 0.28f, 0.0f, 0.18f, 0.54f, 0.0f, 0.7f, 0.5f, 0.0f, 0.4f, 0.5f, 0.296f, 0.033f, 0.5f } },
        { "Upright Bass 2", { 0.3f, 0.5f, 0.4f, 0.36f, 0.0f, 0.461f, 0.07f, 0.07f, 0.7f, 0.5f, 0.0f, 0.4f, 0.5f, 0.546f, 0.467f, 0.5f } },
        { "Harmonics", { 0.0f, 0.5f, 0.5f, 0.28f, 0.0f, 0.33f, 0.2f, 0.0f, 0.7f, 0.5f, 0.0f, 0.5f, 0.5f, 0.151f, 0.079f, 0.5f } },
        { "Scratch", { 0.0f, 0.5f, 0.0f, 0.0f, 0.24f, 0.58f, 0.63f, 0.0f, 0.0f, 0.5f, 0.0f, 0.6f, 0.5f, 0.816f, 0.243f, 0.5f } },
    };

    const char* const parameterLabels[DX10::parameterCount] = {
        "attack", "decay", "release", "coarse", "fine", "mod init", "mod dec", "mod sus",
        "mod rel", "mod vel", "vibrato", "octave", "finetune", "waveform", "mod thru", "lfo rate",
    };
}

DX10::DX10()
{
    for (int32_t i = 0; i < programCount; ++i)
    {
        std::copy (std::begin (programTable[i].values), std::end (programTable[i].values), programs[(size_t) i].values);
        // Copies at most 23 characters into a zeroed array of 24, so the last byte stays the
        // terminator.
        std::strncpy (programs[(size_t) i].programName, programTable[i].name, nameSize - 1);
    }
    Update();
}

const char* DX10::ParameterKey (int32_t index)
{
    return index >= 0 && index < parameterCount ? parameterLabels[index] : "";
}

float DX10::CoarseRatio (float p3)
{
    return std::floor (40.1f * p3 * p3);
}

// The lower half is a smooth detune from 0 towards 0.05; from 0.5 up it jumps between fixed
// fractions. For example 0.6 gives 8.9 * 0.6 = 5.34, truncated to 5, so case 1 and a third. Both
// 0.9 and 1 reach the default.
float DX10::FineRatio (float p4)
{
    if (p4 < 0.5f)
        return 0.2f * p4 * p4;
    switch ((int32_t) (8.9f * p4) - 4)
    {
        case 0: return 0.25f;
        case 1: return 0.33333334f;
        case 2: return 0.5f;
        case 3: return 0.6666667f;
        default: return 0.75f;
    }
}

void DX10::Update()
{
    const float* p = Parameters();
    const float ifs = 1.0f / sampleRate;
    // The factor by which a value shrinks in one sample when it decays at exp(exponent) per
    // second. With attack 0 the rate is exp(8), about 2981 per second, so at 44100 Hz the factor
    // is about 0.935 and the attack coefficient 0.065.
    const auto expOf = [ifs] (double exponent) { return std::exp (-(double) ifs * std::exp (exponent)); };

    // 8.1758 Hz is MIDI note 0. The phase runs from -1 to 1, a cycle of 2, so octave 0.5 gives
    // floor(3.45) - 2 = 1 and a doubling: key 69 then steps 880 / sampleRate and sounds at 440 Hz.
    tuning = (float) ((double) ifs * 8.175798915644 * std::pow (2.0, std::floor (6.9 * (double) p[11]) - 2.0));
    coarseRatio = CoarseRatio (p[3]);
    fineRatio = FineRatio (p[4]);
    // Half of pi converts a carrier step, whose cycle is 2, to radians at half its frequency. A
    // summed ratio of 2 thus puts the modulator at the carrier's own frequency.
    modulatorRatio = 1.5707964f * (coarseRatio + fineRatio);
    initialDepth = 0.0002f * p[5] * p[5];
    sustainDepth = 0.0002f * p[7] * p[7];
    velocitySensitivity = p[9];
    vibratoAmount = 0.001f * p[10] * p[10];
    attackCoefficient = (float) (1.0 - expOf (8.0 - 8.0 * (double) p[0]));
    // Above 0.98 the level doesn't decay at all, and the note holds until its key is released.
    decayFactor = p[1] > 0.98f ? 1.0f : (float) expOf (5.0 - 8.0 * (double) p[1]);
    releaseFactor = (float) expOf (5.0 - 5.0 * (double) p[2]);
    modDecayCoefficient = (float) (1.0 - expOf (6.0 - 7.0 * (double) p[6]));
    modReleaseCoefficient = (float) (1.0 - expOf (5.0 - 8.0 * (double) p[8]));
    shapeFactor = 0.5f - 3.0f * p[13] * p[13];
    modThrough = 0.25f * p[14] * p[14];
    // 628.3 is 2 pi times 100, to suit an oscillator that moves about once per hundred samples. A
    // setting of 0.5 gives 6.25 Hz.
    lfoStep = ifs * 628.3f * 25.0f * p[15] * p[15];
}

void DX10::HandleNote (int32_t key, int32_t velocity)
{
    const float* p = Parameters();
    if (velocity <= 0)
    {
        for (auto& v : voices)
            if (v.key == key)
            {
                // The release starts from the level being heard, which during the attack is below
                // v.level; otherwise a short note would jump up on release. Smoothing 1 then makes
                // the heard level follow the decay directly.
                v.level = v.smoothedLevel;
                v.smoothing = 1.0f;
                v.levelFactor = releaseFactor;
                v.modTarget = 0.0f;
                v.modRate = modReleaseCoefficient;
            }
        return;
    }

    // Picks the quietest voice, the first one on a tie, so a silent voice is used before a
    // sounding one is cut off.
    float limit = 1.0f;
    size_t chosen = 0;
    for (size_t i = 0; i < voices.size(); ++i)
        if (voices[i].level < limit)
        {
            limit = voices[i].level;
            chosen = i;
        }
    auto& v = voices[chosen];

    // The finetune adds 2 * p[12] - 1 semitones, from -1 to 1, with 0.5 leaving the key in tune.
    const auto t = (float) std::exp (0.057762265 * (double) ((float) key + p[12] + p[12] - 1.0f));
    v.key = key;
    v.phase = 0.0f;
    v.phaseStep = tuning * bendFactor * t;

    // Sensitivity 0 treats every velocity as 64, and 1 uses the velocity itself. Depth grows with
    // pitch, but the cap of 50 stops that from about key 68.
    const float a = (64.0f + velocitySensitivity * (float) (velocity - 64)) * std::min (t, 50.0f);
    v.modIndex = initialDepth * a;
    v.modTarget = sustainDepth * a;
    v.modRate = modDecayCoefficient;

    // Seeds a sine recurrence, so rendering needs one multiplication per sample instead of a sin
    // call; the outputs run -sin(w), -sin(2w) and so on.
    const float w = v.phaseStep * modulatorRatio;
    v.modOut = 0.0f;
    v.modPrev = std::sin (w);
    v.modCoeff = 2.0f * std::cos (w);

    v.level = (float) (velocity + 10) * ((1.5f - p[13]) * 0.0035f);
    v.smoothedLevel = 0.0f;
    v.smoothing = attackCoefficient;
    v.levelFactor = decayFactor;
    v.gainTarget = (float) velocity / 127.0f;
}

void DX10::RenderBlock (float* left, float* right, int32_t frames, const juce::MidiBuffer& midi)
{
    frames = std::clamp (frames, 0, 256);
    // With nothing sounding and no message to start a note, the block is silence and the LFO
    // stands still.
    if (activeVoices <= 0 && midi.isEmpty())
    {
        std::fill (left, left + frames, 0.0f);
        std::fill (right, right + frames, 0.0f);
        return;
    }

    for (const auto metadata : midi)
    {
        if (metadata.numBytes < 1)
            continue;
        // Dropping the channel bits lets notes from all channels share the same voices.
        const uint8_t status = metadata.data[0] & 0xF0;
        const int32_t data1 = metadata.numBytes > 1 ? metadata.data[1] & 0x7F : 0;
        const int32_t data2 = metadata.numBytes > 2 ? metadata.data[2] & 0x7F : 0;
        if (status == 0x90)
            HandleNote (data1, data2);
        else if (status == 0x80)
            HandleNote (data1, 0);
        else if (status == 0xE0)
        {
            const int32_t v = data1 + 128 * data2 - 8192;
            // Full bend is two semitones: 8191 gives about 1.1225 and -8192 about 0.8909.
            // HandleNote alone reads the factor, so it applies to notes started afterwards.
            bendFactor = 1.0f + (float) v * (v > 0 ? 0.000014951f : 0.000013318f);
        }
    }

    for (int32_t f = 0; f < frames; ++f)
    {
        if (lfoCountdown > 0)
            --lfoCountdown;
        else
        {
            // The cosine must use the sine just updated; stepping both from old values would make
            // the oscillation grow.
            lfoSine += lfoStep * lfoCosine;
            lfoCosine -= lfoStep * lfoSine;
            vibratoOffset = lfoCosine * vibratoAmount;
            lfoCountdown = 100;
        }

        float sum = 0.0f;
        for (auto& v : voices)
        {
            const float e = v.level;
            if (e <= silentLevel)
                continue;
            v.level = e * v.levelFactor;
            v.smoothedLevel += v.smoothing * (e - v.smoothedLevel);

            const float x = v.modCoeff * v.modOut - v.modPrev;
            v.modPrev = v.modOut;
            v.modOut = x;
            v.modIndex += v.modRate * (v.modTarget - v.modIndex);

            // The wrapped sum is stored as the next phase, so modulator and vibrato accumulate and
            // act on the carrier's frequency.
            float y = v.modIndex * x + (v.phase + v.phaseStep) + vibratoOffset;
            while (y > 1.0f)
                y -= 2.0f;
            while (y < -1.0f)
                y += 2.0f;
            v.phase = y;

            v.gain = (float) (0.97 * (double) v.gain + 0.03 * (double) v.gainTarget);
            // The shaper is zero at -1, 0 and 1 for every shapeFactor, so the wrap of the phase
            // makes no step in the output.
            sum += (modThrough * v.modPrev + (y + y * y * y * (shapeFactor * y * y - 1.0f - shapeFactor)))
                   * (v.smoothedLevel * v.gain);
        }
        left[f] = sum;
        right[f] = sum;
    }

    // Counts down from all voices; the early return of the next block relies on this number.
    activeVoices = voiceCount;
    for (auto& v : voices)
    {
        if (v.level < silentLevel)
        {
            v.level = 0.0f;
            v.smoothedLevel = 0.0f;
            --activeVoices;
        }
        if (v.modIndex < silentLevel)
        {
            v.modIndex = 0.0f;
            v.modTarget = 0.0f;
        }
    }
}

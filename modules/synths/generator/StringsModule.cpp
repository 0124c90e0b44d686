/*
 * Plays each note from a wavetable built for its key when the module is constructed. Update turns
 * pitch, glide and sample rate into a reading speed; RenderBlock then reads the table at four
 * times the output rate, applies the level, and runs each channel through a ladder filter and a
 * decimator back to the output rate. Voices come from a pool, and keep their filter state and
 * table position from block to block. The oversampling buffers belong to the module and are
 * shared, which works because voices are rendered one after another.
 */
#include "modules/synths/generator/StringsModule.h"

#include "modules/sequencing/PadSynthTable.h"
#include "ui/render/CommandBuffer.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Tables are built for this rate when the engine reports none yet; voices correct the speed at any other.
    constexpr int defaultRate = 44100;
}

// Takes one input sample per call and holds its output between crossings of position over 1. Each
// change of the held value is smoothed over neighbouring calls, which is why the output runs one
// call late. If a crossing lands exactly on 1 and the value goes from 0 to 1, the calls emit 0,
// then 0.5, then 1.
float FractionalDecimator::Step (float y)
{
    float emitted;
    position += step;
    if (position >= 1.0f)
    {
        position -= 1.0f;
        // How far the crossing lies before the current input, as a fraction of one input interval.
        // At 0 it falls on y itself, near 1 close to lastInput, and v is interpolated to match.
        const float t = position / step;
        const float v = lastInput + (y - lastInput) * (1.0f - t);
        emitted = pending + 0.5f * t * t * (v - previous);
        pending = v - 0.5f * (1.0f - t) * (1.0f - t) * (v - previous);
        previous = v;
    }
    else
    {
        emitted = pending;
        pending = previous;
    }
    lastInput = y;
    return emitted;
}

//==============================================================================
void StringsModule::PadVoice::Start (StringsModule& module, const SkelmorFrame::Voice& voice)
{
    owner = &module;
    // Pool voices are reused, so everything the previous note left in decimators, phase and
    // filters is reset here.
    leftDecimator = rightDecimator = FractionalDecimator {};
    phase = 1330.0;
    ratio = 1.0;
    // The table is chosen once, by key. Later pitch movement changes the reading speed and not the
    // table.
    note = std::clamp (voice.key, firstNote, lastNote);
    // The filters run on the oversampled signal, so their rate is four times the output rate.
    const double rate = 4.0 * module.SampleRate();
    for (auto* ladder : { &leftFilter, &rightFilter })
    {
        *ladder = VALadder {};
        for (auto& stage : ladder->stages)
            stage.sampleRate = rate;
        ladder->sampleRate = rate;
        ladder->T = 1.0 / rate;
        ladder->mode = 0;
        ladder->cutoff = 500.0;
        ladder->resonance = 3.88;
        ladder->resonanceOffset = 0.97;
        ladder->saturationBase = 1.0;
        ladder->saturationDrive = 1.0;
        ladder->lastCutoff = -1.0;
        ladder->UpdateCoefficients();
    }
}

void StringsModule::PadVoice::Update (const SkelmorFrame::Voice& voice, float, float, float, float glide)
{
    const float bend = std::pow (1.0594631f, 2.0f * glide - 1.0f);
    // At ratio 1 the table sounds at the pitch it was built for. Pitch 61 on the table of note 60
    // reads about 1.059 times as fast. After the note ends Update is no longer called, and the
    // last ratio holds through the release.
    ratio = (double) (float) NoteFrequency (voice.NewestPitch()) / NoteFrequency (note) * bend;
    // Tables built for another rate than the one playing would sound off by the ratio of the two.
    if (owner->SampleRate() > 0.0)
        ratio *= owner->TableRate() / owner->SampleRate();
}

// Replaces what is in out. The level and cutoff arrays hold one value per output sample, so each
// value serves four oversampled ones.
void StringsModule::PadVoice::RenderBlock (const SkelmorFrame::Voice* voice, StereoBuffer& out, const float* level,
                                           const float* cutoff, int32_t n)
{
    const float* table = owner->Table (note);
    const int32_t oversampled = 4 * n;
    float* xL = owner->oversampledLeft.data();
    float* xR = owner->oversampledRight.data();
    // Masking wraps an index only if tableLength is a power of two.
    constexpr int32_t mask = tableLength - 1;
    for (int32_t i = 0; i < oversampled; ++i)
    {
        float left = 0.0f, right = 0.0f;
        if (table != nullptr)
        {
            const auto k = (int32_t) phase;
            const auto r = (float) (phase - k);
            left = table[k & mask] * (1.0f - r) + table[(k + 1) & mask] * r;
            // The right channel reads the same table from another place, which makes the sound
            // stereo without a second table.
            right = table[(k + rightOffset) & mask] * (1.0f - r) + table[(k + rightOffset + 1) & mask] * r;
        }
        phase += ratio;
        while (phase >= tableLength)
            phase -= tableLength;
        const float g = level[i / 4];
        // The level acts squared: 0.5 gives a gain of 0.25, and the 40 dB release fall becomes 80
        // dB.
        xL[i] = left * g * g;
        xR[i] = right * g * g;
    }

    // Zero stands for an ended note: the cutoff is then no longer updated, and the filter fades
    // out with its last setting.
    const double fp = voice != nullptr ? NoteFrequency (voice->NewestPitch()) : 0.0;
    const auto filterChannel = [&] (const float* x, VALadder& ladder, FractionalDecimator& decimator, float* y)
    {
        for (int32_t i = 0; i < oversampled; ++i)
        {
            if (i % 4 == 0 && fp > 0.0)
            {
                const double c = cutoff[i / 4] * 10000.0;
                // The cutoff stays between half the note's frequency and 20000, so a 440 Hz note
                // is not filtered below 220.
                ladder.cutoff = c < 0.5 * fp ? 0.5 * fp : std::min (c, 20000.0);
                ladder.UpdateCoefficients();
            }
            // The decimator has to see every oversampled sample to keep its position, although
            // just the last result of each four is kept.
            const float emitted = decimator.Step ((float) ladder.ProcessSample (x[i]));
            if (i % 4 == 3)
                y[i / 4] = emitted;
        }
    };
    filterChannel (xL, leftFilter, leftDecimator, out.left);
    filterChannel (xR, rightFilter, rightDecimator, out.right);
    for (int32_t i = 0; i < out.count; ++i)
    {
        out.left[i] *= 0.3f;
        out.right[i] *= 0.3f;
    }

    // Fades in a new note over a quarter of its period, because after the discarded first pass the
    // wave starts somewhere in mid-cycle. At 48000 a 440 Hz note has a period of 109 samples and
    // fades over 27. The limits are 1 and 256 samples.
    if (voice != nullptr && voice->age == 1)
    {
        const auto period = (int32_t) std::floor (owner->SampleRate() / fp + 0.5);
        const int32_t fade = period < 4 ? 1 : std::min (period / 4, 256);
        for (int32_t i = 0; i < std::min (fade, n); ++i)
        {
            out.left[i] *= (float) i / (float) fade;
            out.right[i] *= (float) i / (float) fade;
        }
    }
}

//==============================================================================
StringsModule::StringsModule (ModuleAPI& moduleApi) : BaseMOD (moduleApi)
{
    // Filters and decimators start from rest, so the base renders a new note's first block twice
    // and lets just the second pass be heard.
    preRollNewVoices = true;

    int rate = 0, blockSize = 0;
    api->GetAudioFormat (rate, blockSize);
    // Fixed from here on; if the output rate differs later, Update corrects the reading speed.
    tableRate = rate > 0 ? rate : defaultRate;
    tables.resize ((size_t) tableCount * tableLength);

    PadSynthTable builder;
    std::vector<PadHarmonic> harmonics;
    for (int32_t n = firstNote; n <= lastNote; ++n)
    {
        const int32_t limit = HarmonicLimit (n);
        harmonics.clear();
        // Amplitudes fall as 1/h, as in a sawtooth.
        for (int32_t h = 1; h < limit; ++h)
            harmonics.push_back ({ (float) h, 1e-5f / (float) h, 11.0f });
        builder.Build (harmonics.data(), harmonics.data() + harmonics.size(),
                       tables.data() + (size_t) (n - firstNote) * tableLength, 4.0 * tableRate, (float) NoteFrequency (n),
                       0.9f, (uint32_t) n);
    }
}

// Counts against the note a semitone higher, which leaves room for an upward bend below 20000 Hz.
// For note 69 that is 20000 / 466.16, cut to 42, and the builder loop uses harmonics 1 to 41.
int32_t StringsModule::HarmonicLimit (int32_t note)
{
    return (int32_t) (20000.0 / NoteFrequency (note + 1));
}

const float* StringsModule::Table (int32_t note) const
{
    if (tables.empty())
        return nullptr;
    // All tables lie in one array, one after another from firstNote up; the clamp keeps any note
    // inside it.
    return tables.data() + (size_t) (std::clamp (note, firstNote, lastNote) - firstNote) * tableLength;
}

// Doesn't mark the voice as taken: the base sets inUse on return and clears it when the entry is
// dropped. Until it is set, another call would hand out the same voice.
BaseMOD::GeneratorVoice* StringsModule::CreateVoice (const SkelmorFrame::Voice& note)
{
    for (auto& voice : pool)
        if (! voice.inUse)
        {
            voice.Start (*this, note);
            return &voice;
        }
    return nullptr;
}

void StringsModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    static const Style defaultStyle;
    // Without a style the defaults are used, so the drawing below needs no null checks for it.
    const Style* style = GetStyle() != nullptr ? GetStyle() : &defaultStyle;
    const uint32_t text = GreyColour (std::clamp (style->textLevel, 0.0f, 1.0f));
    const uint32_t panel = GreyColour (std::clamp (style->backgroundLevel - 0.05f, 0.0f, 1.0f));
    if (headerTexture != nullptr)
    {
        headerTexture->SetColour (text);
        headerTexture->DrawText ("for testing your setup  ", 1, 1, 0.32f, 0.44f, 0.66f, 0.25f);
        headerTexture->SetColour (panel);
        headerTexture->DrawRectangle (0.33f, 0.8f, 0.67f, 0.2f, 0.0f);
    }
    if (bodyTexture == nullptr)
        return;
    bodyTexture->SetColour (panel);
    // The panel and the texts keep to the right of 0.33, since the left third holds the base's
    // four expression knobs.
    bodyTexture->DrawRectangle (0.33f, 0.0f, 0.67f, 1.0f, 0.0f);
    bodyTexture->SetColour (text);
    bodyTexture->DrawText ("This synth is a baseline test for how other 3rd party instruments should respond.", 3, 1,
                           0.33f, 0.0f, 0.67f, 0.15f);
    bodyTexture->DrawText ("All instruments will have these 4 dimensions of MIDI Polyphonic Expression (MPE), on the "
                           "left side. They can be wired with MODULATORS.",
                           6, 1, 0.35f, 0.18f, 0.6f, 0.3f);
    bodyTexture->DrawText ("Every INSTRUMENT will interpret this as it wants, but STRIKE has to do with the note "
                           "attack, whereas PRESSURE transmit during the sustain of the note.",
                           6, 1, 0.33f, 0.5f, 0.67f, 0.3f);
    bodyTexture->DrawText ("BRIGHTNESS is typically a filter. GLIDE is always a pitch/vibrato modulation.", 3, 1,
                           0.33f, 0.82f, 0.67f, 0.15f);
}

//==============================================================================
StringsProcessor::StringsProcessor (ModuleAPI& motherApi, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, "Test Synth", hostId)
{
    // Building the tables for the whole note range happens inside this call, before a block can be
    // processed.
    module = new StringsModule (moduleApi);
}

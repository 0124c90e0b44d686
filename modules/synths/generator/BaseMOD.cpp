/*
 * Runs the life of a synth voice from a note's arrival to the end of its fade. Process quantises
 * the input into its own frame, frees faded entries, marks those whose note has ended as released,
 * gives new notes a generator, and mixes the output of RenderVoice. RenderVoice evaluates the
 * modulation sources once per block and ramps level, cutoff, frequency, amp and glide across the
 * samples, so entries carry the end values of one block into the next. Entries are keyed by the
 * note ids of the quantised frame, which is also the frame returned.
 */
#include "modules/synths/generator/BaseMOD.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    // Asks for a single value and falls back to 0 when the evaluation reports failure.
    float EvaluateForNote (const ModulationSource& source, const SkelmorFrame::Voice& note, int32_t offset, float rate,
                           float position)
    {
        float value = 0.0f;
        return EvaluateModulationSourceForNote (&source, &note, &value, 1, offset, rate, position) ? value : 0.0f;
    }

    const SkelmorFrame::Voice* FindVoice (const SkelmorFrame& frame, int32_t nid)
    {
        // The scan stops at the array's capacity even if count is larger.
        for (int32_t i = 0; i < std::min (frame.count, SkelmorFrame::voiceCapacity); ++i)
            if (frame.voices[i].nid == nid)
                return &frame.voices[i];
        return nullptr;
    }
}

BaseMOD::BaseMOD (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    // Both tables get the same starting values: sources serves the drawing and mouse code,
    // audioSources the processing. Either may be null and is then skipped. A glide of 0.5 is the
    // middle, where the bend is zero.
    for (auto* table : { sources, audioSources })
    {
        if (table == nullptr)
            continue;
        const std::pair<int32_t, float> plain[] = { { switchParameter, 1.0f }, { glideParameter, 0.5f },
                                                    { morphParameter, 0.0f }, { ampParameter, 1.0f },
                                                    { releaseParameter, 0.06f } };
        for (const auto& [index, value] : plain)
            StoreModulationValue (table[index], value);
        table[strikeParameter] = NoteDrivenSource (ModulationSource::Strike);
        table[pressureParameter] = NoteDrivenSource (ModulationSource::Pressure);
        table[brightnessParameter] = NoteDrivenSource (ModulationSource::Brightness);
    }
    for (int32_t i = 0; i <= releaseParameter; ++i)
        api->SetParameterState (0, i, 6);
    api->StoreParameterDefaults (0);
}

void BaseMOD::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
}

// Hands the generator back to the pool before the entry goes, since the entry holds the pointer to
// it. An unknown id does no harm.
void BaseMOD::Drop (int32_t nid)
{
    if (auto* entry = voices.find (nid); entry != nullptr && entry->voice != nullptr)
        entry->voice->inUse = false;
    voices.erase (nid);
}

// Held notes are not sacrificed: if all 32 entries are still held this returns false and the new
// note stays silent. Process tries again in the next block, because it tests every note in the
// frame and not just those of age 1.
bool BaseMOD::MakeRoom()
{
    if (voices.size() < maxVoices)
        return true;
    const VoiceEntry* quietest = nullptr;
    for (const auto& e : voices)
        if (e.value.released && (quietest == nullptr || e.value.level < quietest->level))
            quietest = &e.value;
    if (quietest == nullptr)
        return false;
    Drop (quietest->nid);
    return true;
}

SkelmorFrame* BaseMOD::Process (AudioBlock* audio, SkelmorFrame* input, bool*)
{
    if (audioSources == nullptr)
        return input;
    const float on = EvaluateModulationSource (&audioSources[switchParameter], api->GetSongPosition());
    static const SkelmorFrame none;
    QuantizeVoicesToSemitones (input != nullptr ? *input : none, frame, followThreshold, followerIds, false);

    // Ids are collected first because Drop erases from the map being iterated.
    int32_t finished[maxVoices];
    int32_t finishedCount = 0;
    for (const auto& e : voices)
        if (e.value.released && e.value.level < 0.001)
            finished[finishedCount++] = e.id;
    for (int32_t i = 0; i < finishedCount; ++i)
        Drop (finished[i]);

    // While switched off, nothing is rendered and the audio block is left as it came. Levels move
    // in RenderVoice alone, so a fade stands still until the switch is on again.
    if (on < 0.5f)
    {
        for (auto& e : voices)
            e.value.released = true;
    }
    else
    {
        // A note has ended when its id was in the last block's frame and is missing from this one.
        for (int32_t i = 0; i < std::min (previousFrame.count, SkelmorFrame::voiceCapacity); ++i)
            if (FindVoice (frame, previousFrame.voices[i].nid) == nullptr)
                if (auto* entry = voices.find (previousFrame.voices[i].nid))
                    entry->released = true;

        for (int32_t i = 0; i < std::min (frame.count, SkelmorFrame::voiceCapacity); ++i)
        {
            const auto& note = frame.voices[i];
            if (voices.contains (note.nid) || ! MakeRoom())
                continue;
            GeneratorVoice* voice = CreateVoice (note);
            if (voice == nullptr)
                continue;
            voice->inUse = true;
            VoiceEntry entry;
            entry.nid = note.nid;
            // Starting at the note's own pitch makes old and new frequency equal in the first
            // block, so a new note doesn't slide in from pitch 0.
            entry.pitch = note.NewestPitch();
            entry.voice = voice;
            voices.insert_or_assign (note.nid, entry);
        }

        if (audio != nullptr)
        {
            StereoBuffer* view = audio->GetStereo();
            // The whole buffer is cleared, past count as well, so whatever came in is replaced and
            // not mixed with.
            std::fill (std::begin (view->left), std::end (view->left), 0.0f);
            std::fill (std::begin (view->right), std::end (view->right), 0.0f);
            const int32_t n = std::clamp (view->count, 0, AudioBlock::maxSamples);
            for (auto& e : voices)
            {
                // Null once the note has ended, which puts RenderVoice on its release path.
                const SkelmorFrame::Voice* note = FindVoice (frame, e.id);
                scratch.count = n;
                std::fill_n (scratch.left, n, 0.0f);
                std::fill_n (scratch.right, n, 0.0f);
                // The first pass advances the generator's state, and its sound is discarded
                // because the second pass overwrites scratch. A voice that got its entry late,
                // with an age above 1, skips this.
                if (note != nullptr && preRollNewVoices && note->age == 1)
                    RenderVoice (e.value, note, scratch, n);
                RenderVoice (e.value, note, scratch, n);
                // The voice is left out of the mix if its generator changed the count of the
                // scratch buffer.
                for (int32_t i = 0; i < n && scratch.count == n; ++i)
                {
                    view->left[i] += scratch.left[i];
                    view->right[i] += scratch.right[i];
                }
            }
        }
    }

    // Each meter shows the highest value among the voices not released, and falls to 0 when there
    // are none.
    strikeMeter = pressureMeter = brightnessMeter = 0.0f;
    for (const auto& e : voices)
        if (! e.value.released)
        {
            strikeMeter = std::max (strikeMeter, e.value.strike);
            pressureMeter = std::max (pressureMeter, e.value.pressure);
            brightnessMeter = std::max (brightnessMeter, e.value.brightness);
        }
    // Kept in the off state too, so the next block compares with the latest notes.
    previousFrame = frame;
    return &frame;
}

// Renders n samples of one voice into out, overwriting it. With a note, the values head for the
// note's current ones; without, level and brightness decay from where they stood and the pitch
// holds.
void BaseMOD::RenderVoice (VoiceEntry& entry, const SkelmorFrame::Voice* note, StereoBuffer& out, int32_t n)
{
    if (n <= 0)
        return;
    const float sr = (float) sampleRate;
    const float position = api->GetSongPosition();
    // Samples since the note began, taking all its blocks to be n long: age 3 with 512 samples
    // gives 1024.
    const int32_t offset = note != nullptr ? (note->age - 1) * n : 0;
    // The added sample keeps the divisors below above zero when the release is 0.
    const double releaseSamples = EvaluateModulationSource (&audioSources[releaseParameter], position) * sr + 1.0;
    // The level falls by 40 dB over the release time.
    const double decay = std::exp (-4.605170185988091 / releaseSamples);

    float strike = 0.0f, pressure = 0.0f, brightness = 0.0f;
    if (note != nullptr)
    {
        strike = EvaluateForNote (audioSources[strikeParameter], *note, offset, sr, position);
        pressure = EvaluateForNote (audioSources[pressureParameter], *note, offset, sr, position);
        brightness = EvaluateForNote (audioSources[brightnessParameter], *note, offset, sr, position);
        const float glide = EvaluateForNote (audioSources[glideParameter], *note, offset, sr, position);
        entry.voice->Update (*note, strike, pressure, brightness, glide);
        const float amp = EvaluateForNote (audioSources[ampParameter], *note, offset, sr, position);
        // The ramp starts from the last block's value, so a jump in the source is spread over the
        // block and doesn't click.
        entry.ampStep = (amp - entry.amp) / (float) n;
        entry.glideStep = (glide - entry.glide) / (float) n;
    }
    else
        entry.ampStep = entry.glideStep = 0.0f;

    const double fOld = NoteFrequency (entry.pitch) / sr;
    double fNew = fOld;
    if (note != nullptr)
    {
        const float p = note->NewestPitch();
        entry.pitch = p;
        fNew = NoteFrequency (p) / sr;
        entry.strike = strike;
        entry.pressure = pressure;
        // A note in its first block starts right at its pressure and brightness. Later blocks, and
        // voices admitted late, ramp from the entry's stored values, which begin at 0.
        const double levelStart = note->age == 1 ? pressure : entry.level;
        const double brightStart = note->age == 1 ? brightness : entry.brightnessLevel;
        for (int32_t i = 0; i < n; ++i)
        {
            levels[i] = (float) (levelStart + i * (pressure - levelStart) / n);
            const double b = brightStart + i * (brightness - brightStart) / n;
            // Brightness moves the cutoff in pitch from the note itself at 0 to pitch 128, about
            // 13290 Hz, at 1. For pitch 60 and brightness 0.5 it sits at pitch 94.
            cutoffs[i] = (float) (NoteFrequency (p + b * (128.0 - p)) / sr);
        }
        entry.level = pressure;
        entry.brightnessLevel = brightness;
    }
    else
    {
        entry.pressure = EvaluateModulationSource (&audioSources[pressureParameter], position);
        double level = entry.level;
        double b = entry.brightnessLevel;
        for (int32_t i = 0; i < n; ++i)
        {
            level *= decay;
            levels[i] = (float) level;
            // Brightness falls in a straight line, by about 0.5 per release time, and stops at 0.
            b = std::max (b - 0.5 / releaseSamples, 0.0);
            cutoffs[i] = (float) (NoteFrequency (entry.pitch + b * (128.0 - entry.pitch)) / sr);
        }
        entry.level = level;
        entry.brightnessLevel = b;
    }
    entry.brightness = (float) entry.brightnessLevel;

    // The n-th root of the frequency ratio, so that n equal multiplications lead from the old
    // pitch to the new one, evenly in semitones. An ended note has a ratio of 1.
    const double ratio = std::exp (std::log (fNew / fOld) / n);
    double f = fOld;
    for (int32_t i = 0; i < n; ++i)
    {
        // Glide 0, 0.5 and 1 bend by -1, 0 and +1 semitone. The bend is applied on the way to the
        // generator and not to f, so it doesn't build up from sample to sample.
        const double bend = std::pow (1.05946309436, 2.0 * entry.glide - 1.0);
        const auto [left, right] = entry.voice->RenderSample (bend * f, 0.135 * entry.amp);
        if (! entry.released)
        {
            entry.amp += entry.ampStep;
            entry.glide += entry.glideStep;
        }
        out.left[i] = 0.2f * left;
        out.right[i] = 0.2f * right;
        f *= ratio;
    }
    // Runs last, so that the generator can filter or replace the per-sample sound already in out.
    entry.voice->RenderBlock (note, out, levels, cutoffs, n);
}

void BaseMOD::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr || index < 0 || index > releaseParameter)
        return;
    static const char* const labels[] = { nullptr, nullptr, "STRIKE", "PRESSURE", "BRIGHTNESS", "GLIDE", "MORPH",
                                          "AMP", nullptr, "RELEASE" };
    if (index == switchParameter)
    {
        SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    if (index == releaseParameter)
    {
        const float v = EvaluateModulationSource (&sources[index], api->GetSongPosition());
        // Rounds to whole tenths first, so the two parts of the text come from one number.
        const long tenths = std::lround (v * 50.0f);
        const std::string text = std::to_string (tenths / 10) + "." + std::to_string (tenths % 10) + "s";
        texture->DrawParameterKnob (highlight, api->GetStyle(), labels[index], text.c_str(), 0, v);
        return;
    }
    // A wired knob is drawn without a value, since its value comes from the cable.
    if (sources[index].kind == ModulationSource::Cable)
    {
        texture->DrawKnob (highlight, 0, api->GetStyle(), labels[index]);
        return;
    }
    texture->DrawParameterKnob (highlight, api->GetStyle(), labels[index], nullptr, 101, sources[index].value);
}

// Nothing is written here and LoadState reads nothing, so a synth with settings of its own has to
// override both.
bool BaseMOD::SaveSettings (ByteBuffer&)
{
    return true;
}

bool BaseMOD::LoadState (const LoadData&)
{
    return false;
}

void BaseMOD::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    const float meters[] = { strikeMeter, pressureMeter, brightnessMeter, glideMeter };
    for (int32_t k = 0; k < 4; ++k)
    {
        // Relies on STRIKE, PRESSURE, BRIGHTNESS and GLIDE having consecutive indices, in the same
        // order as meters.
        const int32_t index = strikeParameter + k;
        Sprite cell;
        SubSprite (cell, area, 0.0f, 0.11f + 0.22f * (float) k, 0.33f, 0.22f);
        cell = FitSquare (cell);
        HandleKnobMouse (*this, cell, index, mouse);
        // A knob left at a constant finds its note again as soon as the pointer is over it.
        if (sources != nullptr && MouseInside (mouse, cell) && sources[index].kind == ModulationSource::Scalar)
        {
            if (index == strikeParameter)
                sources[index] = NoteDrivenSource (ModulationSource::Strike);
            else if (index == pressureParameter)
                sources[index] = NoteDrivenSource (ModulationSource::Pressure);
        }
        cell.meter = meters[k];
        QueueTextured (loop, cell, parameterTextures[index]);
        RegisterParameterArea (*this, api->GetHostId(), index, cell);
    }
}

// 6.875 Hz belongs to pitch -3, so pitch 69 gives 6.875 * 2^6 = 440 Hz.
double BaseMOD::NoteFrequency (double pitch)
{
    return 6.875 * std::exp2 ((pitch + 3.0) / 12.0);
}

PanelSize BaseMOD::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 3.0f;
    size.colour = 0xff000000;
    return size;
}

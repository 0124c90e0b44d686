/*
 * Starts, advances and restarts the voices of a frame and carries them from one frame into
 * another. Spectrum readings pass from MeasureHarmonics through a harmonic table into the voice,
 * where VoiceBrightness reduces them to one number for the brightness history. An update pushes
 * one entry to the pitch, pressure and brightness histories and raises the age; FollowSourceVoices
 * recognises a new note by age 1. It also lists the ids it advanced, so KeepListedVoices has to
 * run after it to drop the others.
 */
#include "rack_api/SkelmorFrame.h"

#include <algorithm>
#include <cmath>

std::atomic<int32_t> NextNoteId { 1001 };

namespace
{
    constexpr int32_t filledEntries = 16;
    constexpr float harmonicLimitHz = 20000.0f;

    // Voices outlive the block, so nothing non-finite may be stored in them: NaN becomes the lower bound.
    float Clamped (float value, float low, float high)
    {
        // Written as a negation because a comparison with NaN is false: Clamped (NaN, 1, 127)
        // gives 1.
        if (! (value >= low))
            return low;
        return value > high ? high : value;
    }

    float Finite (float value) { return std::isfinite (value) ? value : 0.0f; }

    int32_t RoundedKey (float pitch)
    {
        // The clamp comes first so that the rounded value fits the integer; NaN gives -1000.
        return static_cast<int32_t> (std::lround (Clamped (pitch, -1000.0f, 1000.0f)));
    }

    int32_t StoredCount (const SkelmorFrame& frame) { return std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity); }

    void CopyHarmonics (SkelmorFrame::Voice& voice, const SkelmorFrame::Harmonic* harmonics)
    {
        for (int32_t k = 0; k < SkelmorFrame::harmonicCount; ++k)
            voice.harmonics[k] = { std::isfinite (harmonics[k].frequency) ? harmonics[k].frequency : 0.0,
                                   Finite (harmonics[k].level), Finite (harmonics[k].rawLevel) };
    }

    template <typename Amplitude>
    float Brightness (Amplitude amplitudeOfHarmonic)
    {
        double sum = 0.0;
        double weighted = 0.0;
        for (int32_t k = 1; k <= SkelmorFrame::harmonicCount; ++k)
        {
            const float e = amplitudeOfHarmonic (k);
            // The fourth root flattens differences: a harmonic 16 times stronger weighs only twice
            // as much. Zero, negative and non-finite levels weigh nothing.
            const float q = e > 0.0f && std::isfinite (e) ? std::sqrt (std::sqrt (e)) : 0.0f;
            sum += q;
            weighted += static_cast<double> (k) * q;
        }
        if (sum <= 1e-8)
            return 0.0f;
        // The weighted mean harmonic number gives 0 up to a mean of 4; a mean of 6 gives (6 - 4) *
        // 0.5 = 1.
        return static_cast<float> (std::max (0.0, (weighted / sum - 4.0) * 0.5));
    }

    bool AdmitsNewVoice (const SkelmorFrame& target, int32_t key, int32_t string, float strike)
    {
        // The count is tested before the voice is appended, so a target can end with
        // admissionLimit + 1 voices.
        return target.count <= SkelmorFrame::admissionLimit
            && key >= 2 && key <= 127
            && string >= -1 && string <= 5
            && strike > 0.0f && strike <= 10000.0f;
    }

    const SkelmorFrame::Voice* FindVoice (const SkelmorFrame& frame, int32_t nid)
    {
        const int32_t count = StoredCount (frame);
        for (int32_t i = 0; i < count; ++i)
            if (frame.voices[i].nid == nid)
                return &frame.voices[i];
        return nullptr;
    }
}

void SkelmorFrame::Reset()
{
    count = 0;
    controllers.clear();
    program = -1;
    flags = 0;
    playHead = nullptr;
}

float PitchToFrequency (float pitch)
{
    // Counts octaves above 6.875 Hz, which is pitch -3: pitch 69 gives 72 / 12 = 6 octaves, so 64
    // * 6.875 = 440 Hz.
    return static_cast<float> (std::exp ((static_cast<double> (pitch) + 3.0) / 12.0 * std::log (2.0)) * 6.875);
}

void InitVoice (SkelmorFrame::Voice& voice, int32_t nid, int32_t key, bool legato, int32_t string, float pitch,
                float strike, float brightness)
{
    voice = SkelmorFrame::Voice {};
    voice.age = 1;
    voice.inputPitch = 0.0f;
    voice.nid = nid;
    voice.key = key;
    voice.legato = legato;
    voice.string = string;
    voice.strike = Finite (strike);

    for (int32_t i = 1; i <= filledEntries; ++i)
    {
        voice.pitch[i] = Finite (pitch);
        voice.pressure[i] = Finite (strike);
        voice.brightness[i] = Finite (brightness);
    }
    // Entries 1 to 16 were filled above, so each head names the last of them and the next push
    // continues from there.
    voice.pitchHead = voice.pressureHead = voice.brightnessHead = voice.auxHead = filledEntries;
}

void UpdateVoice (SkelmorFrame::Voice& voice, float inputPitch, float pitch, float pressure, float brightness)
{
    voice.inputPitch = Finite (inputPitch);
    PushHistory (voice.pitch, voice.pitchHead, Clamped (pitch, 1.0f, 127.0f));
    PushHistory (voice.pressure, voice.pressureHead, Clamped (pressure, 0.0f, 1000.0f));
    PushHistory (voice.brightness, voice.brightnessHead, Finite (brightness));
    ++voice.age;
}

void UpdateVoiceWithHarmonics (SkelmorFrame::Voice& voice, const SkelmorFrame::Harmonic (&measured)[SkelmorFrame::harmonicCount],
                               float pitch, float pressure)
{
    float brightness;
    if (voice.age <= 9)
    {
        CopyHarmonics (voice, measured);
        brightness = VoiceBrightness (voice);
    }
    else
    {
        // After the first frames a level may rise by at most 3 % per frame and falls at once; brightness never rises.
        const float f0 = PitchToFrequency (pitch);
        for (int32_t k = 1; k <= SkelmorFrame::harmonicCount; ++k)
        {
            auto& harmonic = voice.harmonics[k - 1];
            harmonic.frequency = Finite (static_cast<float> (k) * f0);
            // A stored level of 1 can reach 1.03 here, while a measured 0.5 is taken at once. A
            // level that has fallen to 0 stays there until a whole table is copied in again.
            harmonic.level = Finite (std::min (measured[k - 1].level, 1.03f * harmonic.level));
            harmonic.rawLevel = Finite (measured[k - 1].rawLevel);
        }
        // VoiceBrightness reads rawLevel, which the 3 % limit does not touch, so the brightness
        // needs its own bound against the newest history entry.
        brightness = std::min (VoiceBrightness (voice), voice.NewestBrightness());
    }

    voice.inputPitch = Finite (pitch);
    PushHistory (voice.pitch, voice.pitchHead, Clamped (pitch, 1.0f, 127.0f));
    PushHistory (voice.pressure, voice.pressureHead, Clamped (pressure, 0.0f, 1000.0f));
    PushHistory (voice.brightness, voice.brightnessHead, brightness);
    ++voice.age;
}

void RestartVoice (SkelmorFrame::Voice& voice, const SkelmorFrame::Harmonic* harmonics, float pitch, float strike)
{
    // The new id, together with age 1 at the end, makes FollowSourceVoices take the restarted
    // voice for a new note. A follower's voice under the old id finds no match any more and is
    // left out of the id list.
    voice.nid += 10000;
    voice.age = 0;
    voice.key = RoundedKey (pitch);
    voice.strike = Finite (strike);
    voice.legato = false;

    for (int32_t i = 0; i < filledEntries; ++i)
    {
        // Sixteen pushes put the old note's pitch, pressure and aux values behind the new ones;
        // the brightness history gets only the single entry below.
        PushHistory (voice.pitch, voice.pitchHead, Finite (pitch));
        PushHistory (voice.pressure, voice.pressureHead, Finite (strike));
        PushHistory (voice.aux, voice.auxHead, 0.0f);
    }

    // Without a table the voice keeps its previous harmonics, and the brightness is worked out
    // from those.
    if (harmonics != nullptr)
        CopyHarmonics (voice, harmonics);
    const float brightness = VoiceBrightness (voice);

    voice.inputPitch = Finite (pitch);
    PushHistory (voice.pitch, voice.pitchHead, Clamped (pitch, 1.0f, 127.0f));
    PushHistory (voice.pressure, voice.pressureHead, Clamped (strike, 0.0f, 1000.0f));
    PushHistory (voice.brightness, voice.brightnessHead, brightness);
    voice.age = 1;
}

float MeasureHarmonics (const float* spectrum, SkelmorFrame::Harmonic* out, float f0, double binsPerHz, double scale)
{
    double sum = 0.0;
    for (int32_t k = 1; k <= SkelmorFrame::harmonicCount; ++k)
    {
        const float frequency = static_cast<float> (k) * f0;
        float value = 0.0f;
        // Only positive, finite bin positions are read; anything else has no place in the spectrum.
        if (frequency < harmonicLimitHz && frequency > 0.0f && binsPerHz > 0.0)
        {
            const auto position = static_cast<float> (k * (static_cast<double> (f0) * binsPerHz));
            const auto bin = static_cast<int32_t> (position);
            // Linear interpolation between two bins: position 10.25 gives bin 10 the weight 0.75
            // and bin 11 the weight 0.25. The spectrum must therefore reach one bin past the
            // highest one read.
            const float weight = static_cast<float> (bin) - position + 1.0f;
            value = static_cast<float> ((spectrum[bin] * weight + spectrum[bin + 1] * (1.0f - weight)) * scale);
        }
        // A harmonic outside the readable range still gets its frequency, with both levels 0.
        if (out != nullptr)
            out[k - 1] = { static_cast<double> (frequency), value, value };
        sum += value;
    }
    return static_cast<float> (200.0 * std::sqrt (std::max (0.0, sum)));
}

float MeasureVoiceHarmonics (const SkelmorFrame::Voice& voice, const float* spectrum,
                             SkelmorFrame::Harmonic (&out)[SkelmorFrame::harmonicCount], double binsPerHz)
{
    return MeasureHarmonics (spectrum, out, PitchToFrequency (voice.NewestPitch()), binsPerHz, 1.0);
}

float BandBrightness (const float (&bands)[12])
{
    // Harmonics are numbered from 1, so bands[0] takes no part.
    return Brightness ([&bands] (int32_t k) { return bands[k]; });
}

float HarmonicTableBrightness (const SkelmorFrame::Harmonic (&harmonics)[SkelmorFrame::harmonicCount])
{
    return Brightness ([&harmonics] (int32_t k) { return harmonics[k - 1].rawLevel; });
}

float VoiceBrightness (const SkelmorFrame::Voice& voice)
{
    return HarmonicTableBrightness (voice.harmonics);
}

void FollowSourceVoices (SkelmorFrame& target, const SkelmorFrame& source, std::vector<int32_t>& ids)
{
    const int32_t sourceCount = StoredCount (source);
    target.count = StoredCount (target);

    for (int32_t i = 0; i < sourceCount; ++i)
    {
        const auto& voice = source.voices[i];
        // A note is picked up only at age 1: one refused below is not tried again once its age has
        // moved on. The id test prevents a second voice for the same note.
        if (voice.age != 1 || FindVoice (target, voice.nid) != nullptr)
            continue;

        const float strike = std::max (voice.NewestPressure(), 1.0f);
        if (! AdmitsNewVoice (target, voice.key, voice.string, strike))
            continue;

        auto& added = target.voices[target.count];
        InitVoice (added, voice.nid, voice.key, voice.legato, voice.string, static_cast<float> (voice.key), strike, 0.5f);
        // The loop below advances this voice in the same call, which brings it to age 1, so a
        // frame that follows the target sees a new note too.
        added.age = 0;
        ++target.count;
    }

    for (int32_t j = 0; j < target.count; ++j)
    {
        auto& voice = target.voices[j];
        const auto* followed = FindVoice (source, voice.nid);
        if (followed == nullptr)
            continue;

        voice.string = followed->string;
        voice.inputPitch = Finite (followed->inputPitch);
        PushHistory (voice.pitch, voice.pitchHead, Clamped (followed->NewestPitch(), 1.0f, 127.0f));
        // The floor is 1, as for the starting strike above, whereas UpdateVoice lets the pressure
        // fall to 0.
        PushHistory (voice.pressure, voice.pressureHead, Clamped (followed->NewestPressure(), 1.0f, 1000.0f));
        PushHistory (voice.brightness, voice.brightnessHead, Finite (followed->NewestBrightness()));
        ++voice.age;
        CopyHarmonics (voice, followed->harmonics);
        voice.legato = followed->legato;
        // Ids are appended and the vector is not emptied here, so what it held before the call
        // also counts as listed.
        ids.push_back (voice.nid);
    }
}

void KeepListedVoices (SkelmorFrame& frame, std::span<const int32_t> ids)
{
    const int32_t count = StoredCount (frame);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        if (std::find (ids.begin(), ids.end(), frame.voices[i].nid) == ids.end())
            continue;
        // Kept voices close up in order, and kept never passes i, so no unread voice is
        // overwritten. With voices A, B, C and ids for A and C, C moves to place 1 and the count
        // becomes 2.
        if (kept != i)
            frame.voices[kept] = frame.voices[i];
        ++kept;
    }
    frame.count = kept;
}

/*
 * Renders wind phrases sample by sample and records when each note truly starts and ends. Play
 * sizes the buffer and fills it with floor noise, adds tone, breath and tongue bursts on top, and
 * at the end scales the whole to its peak. One oscillator phase and one seeded random generator
 * run through the whole recording, so the order of notes and of random draws shapes the result.
 */
#include "tests/wind_tracker/WindPhrases.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace
{
    constexpr double kAttackSeconds = 0.03;
    constexpr double kReleaseSeconds = 0.04;
    constexpr double kVibratoHz = 5.0;
    constexpr double kVibratoCents = 10.0;
    // Levels in dB are relative to the RMS of the instrument's steady tone, not to full scale.
    constexpr double kBreathDb = -35.0;
    // Microphone and room, under everything.
    constexpr double kFloorDb = -60.0;
    // A tongued note: the tongue closes the air in a few ms and holds it for a while; on release a short noise burst
    // (the consonant), then the tone builds up, its upper harmonics a few ms after the fundamental.
    constexpr double kTongueStopSeconds = 0.03;
    constexpr double kTongueCloseSeconds = 0.003;
    constexpr double kBurstDb = -20.0;
    constexpr double kBurstDecaySeconds = 0.005;
    constexpr double kTongueAttackSeconds = 0.02;
    constexpr double kUpperHarmonicDelaySeconds = 0.005;

    // Fractional keys are allowed, which is how the vibrato gets in: key 69.1 is 10 cents above
    // 440 Hz.
    double KeyHz (double key)
    {
        return 440.0 * std::pow (2.0, (key - 69.0) / 12.0);
    }

    // 0 before x = 0, a raised-cosine rise to 1 at x = 1.
    double Rise (double x)
    {
        return x <= 0.0 ? 0.0 : x >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos (std::numbers::pi * x);
    }
}

// Entry h is the amplitude of harmonic h + 1. The vectors are static, so the reference stays valid
// after the call.
const std::vector<float>& WindPhrases::Harmonics (Instrument instrument)
{
    static const std::vector<float> flute { 1.0f, 0.3f, 0.1f };
    static const std::vector<float> clarinet { 1.0f, 0.03f, 0.6f, 0.02f, 0.35f, 0.02f, 0.2f, 0.01f, 0.12f, 0.01f, 0.06f };
    static const std::vector<float> saxophone { 1.0f, 0.8f, 0.65f, 0.55f, 0.45f, 0.38f, 0.3f, 0.25f, 0.2f, 0.15f, 0.12f, 0.1f };
    switch (instrument)
    {
        case Instrument::flute: return flute;
        case Instrument::clarinet: return clarinet;
        default: return saxophone;
    }
}

WindPhrases::Recording WindPhrases::Play (Instrument instrument, const std::vector<std::vector<Note>>& phrases,
                                          int sampleRate, uint32_t seed, double start, double rest)
{
    const auto& harmonics = Harmonics (instrument);
    // A sine of amplitude a has the power a * a / 2; the flute gives 0.55, so an RMS of about
    // 0.74.
    double harmonicPower = 0.0;
    for (const float a : harmonics)
        harmonicPower += 0.5 * a * a;
    const double toneRms = std::sqrt (harmonicPower);
    const double breath = toneRms * std::pow (10.0, kBreathDb / 20.0);
    const double floor = toneRms * std::pow (10.0, kFloorDb / 20.0);
    const double burst = toneRms * std::pow (10.0, kBurstDb / 20.0);

    // Adds up the same spans by which time advances below; if the two differed, the limit on last
    // could cut off the end.
    double total = start;
    for (const auto& phrase : phrases)
    {
        for (const auto& note : phrase)
            total += note.seconds;
        total += kReleaseSeconds + rest;
    }

    Recording recording;
    recording.mono.assign ((size_t) (total * sampleRate) + 1, 0.0f);
    std::mt19937 random (seed);
    std::normal_distribution<double> noise (0.0, 1.0);
    for (float& s : recording.mono)
        s = (float) (floor * noise (random));
    // Not reset between notes, so a slur changes frequency without a jump in the waveform.
    double phase = 0.0;
    double time = start;
    for (const auto& phrase : phrases)
    {
        const double phraseStart = time;
        double phraseEnd = phraseStart;
        for (const auto& note : phrase)
            phraseEnd += note.seconds;

        double noteStart = phraseStart;
        for (size_t n = 0; n < phrase.size(); ++n)
        {
            const Note& note = phrase[n];
            const double noteEnd = noteStart + note.seconds;
            const bool stopped = n + 1 < phrase.size() && phrase[n + 1].tongued;
            // With a tongued note next, a 0.3 s note from 0.2 s ends at 0.47 s in the truth and
            // the next starts at 0.5 s. Such a note must last longer than 30 ms, or its offset
            // would precede its onset.
            const double stopAt = noteEnd - kTongueStopSeconds;
            TruthNote truth;
            truth.onset = noteStart;
            truth.offset = stopped ? stopAt : noteEnd;
            truth.key = note.key;
            truth.pitch = note.key;
            recording.truth.push_back (truth);

            const auto first = (size_t) (noteStart * sampleRate);
            const auto last = std::min ((size_t) ((n + 1 == phrase.size() ? phraseEnd + kReleaseSeconds : noteEnd) * sampleRate),
                                        recording.mono.size());
            for (size_t i = first; i < last; ++i)
            {
                const double t = (double) i / sampleRate;
                const double cents = kVibratoCents * std::sin (2.0 * std::numbers::pi * kVibratoHz * (t - phraseStart));
                phase += 2.0 * std::numbers::pi * KeyHz (note.key + cents / 100.0) / sampleRate;
                // Only whole turns are taken off, so the harmonics, whole multiples of the phase,
                // go on unbroken.
                if (phase > 2.0 * std::numbers::pi * 1024.0)
                    phase -= 2.0 * std::numbers::pi * 1024.0;

                // The attack counts from the phrase, not the note, so later legato notes enter at
                // full level.
                double envelope = std::min (1.0, (t - phraseStart) / kAttackSeconds);
                if (t > phraseEnd)
                    envelope *= std::max (0.0, 1.0 - (t - phraseEnd) / kReleaseSeconds);
                double air = envelope;
                if (stopped)
                    air *= 1.0 - Rise ((t - stopAt) / kTongueCloseSeconds);

                double v = 0.0;
                // Harmonics near or above half the sample rate are left out, as they would alias;
                // key 108 at 44100 Hz keeps at most four.
                for (size_t h = 0; h < harmonics.size(); ++h)
                    if (KeyHz (note.key) * (double) (h + 1) < 0.45 * sampleRate)
                    {
                        double level = air;
                        if (note.tongued)
                        {
                            // 0 for the fundamental, 2.5 ms for the second harmonic and nearly 5
                            // ms for the highest.
                            const double delay = kUpperHarmonicDelaySeconds * (1.0 - 1.0 / (double) (h + 1));
                            level *= Rise ((t - noteStart - delay) / kTongueAttackSeconds);
                        }
                        v += harmonics[h] * level * std::sin ((double) (h + 1) * phase);
                    }
                // Breath follows the air and so stops under the tongue; the burst does not, and
                // sounds before the tone has built up.
                double hiss = air * breath;
                if (note.tongued)
                    hiss += burst * std::exp (-(t - noteStart) / kBurstDecaySeconds);
                recording.mono[i] += (float) (v + hiss * noise (random));
            }
            noteStart = noteEnd;
        }
        time = phraseEnd + kReleaseSeconds + rest;
    }

    float peak = 0.0f;
    for (const float s : recording.mono)
        peak = std::max (peak, std::abs (s));
    if (peak > 0.0f)
    {
        const auto scale = (float) (std::pow (10.0, -6.0 / 20.0) / peak);
        for (float& s : recording.mono)
            s *= scale;
    }
    return recording;
}

#include "tests/wind_tracker/WindPhrases.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace
{
    constexpr double kAttackSeconds = 0.03;
    constexpr double kReleaseSeconds = 0.04;
    constexpr double kDipSeconds = 0.03;
    constexpr double kVibratoHz = 5.0;
    constexpr double kVibratoCents = 10.0;
    constexpr double kBreathDb = -35.0;

    double KeyHz (double key)
    {
        return 440.0 * std::pow (2.0, (key - 69.0) / 12.0);
    }
}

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
    double harmonicPower = 0.0;
    for (const float a : harmonics)
        harmonicPower += 0.5 * a * a;
    const double breath = std::sqrt (harmonicPower) * std::pow (10.0, kBreathDb / 20.0);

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
            TruthNote truth;
            truth.onset = noteStart;
            truth.offset = noteStart + note.seconds;
            truth.key = note.key;
            truth.pitch = note.key;
            recording.truth.push_back (truth);

            const auto first = (size_t) (noteStart * sampleRate);
            const auto last = std::min ((size_t) ((n + 1 == phrase.size() ? phraseEnd + kReleaseSeconds : truth.offset) * sampleRate),
                                        recording.mono.size());
            for (size_t i = first; i < last; ++i)
            {
                const double t = (double) i / sampleRate;
                const double cents = kVibratoCents * std::sin (2.0 * std::numbers::pi * kVibratoHz * (t - phraseStart));
                phase += 2.0 * std::numbers::pi * KeyHz (note.key + cents / 100.0) / sampleRate;
                if (phase > 2.0 * std::numbers::pi * 1024.0)
                    phase -= 2.0 * std::numbers::pi * 1024.0;

                double envelope = std::min (1.0, (t - phraseStart) / kAttackSeconds);
                if (t > phraseEnd)
                    envelope *= std::max (0.0, 1.0 - (t - phraseEnd) / kReleaseSeconds);
                // The tongue stops the tone for a moment at the start of a tongued note; the breath goes on.
                double tone = envelope;
                if (note.tongued && t - noteStart < kDipSeconds)
                    tone *= 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (t - noteStart) / kDipSeconds);

                double v = 0.0;
                for (size_t h = 0; h < harmonics.size(); ++h)
                    if (KeyHz (note.key) * (double) (h + 1) < 0.45 * sampleRate)
                        v += harmonics[h] * std::sin ((double) (h + 1) * phase);
                recording.mono[i] += (float) (tone * v + envelope * breath * noise (random));
            }
            noteStart = truth.offset;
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

/*
 * Each bowed note is synthesised sample by sample from its harmonics and added to one shared mix,
 * which then runs through three body filters in series and is scaled to its peak last. The truth
 * list is filled in the same loop over the notes and sorted at the end, so the input may come in
 * any order. One random generator serves the notes in turn, so adding, reordering or lengthening a
 * note also changes the phases and noise of those after it.
 */
#include "tests/support/pluck/BowedStrings.h"

#include "tests/support/pluck/NoiseBeds.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kAttackSeconds = 0.06;
    constexpr double kReleaseSeconds = 0.04;
    constexpr double kVibratoHz = 5.5;
    constexpr double kVibratoCents = 15.0;
    constexpr double kBowNoiseDb = -35.0;
    constexpr int kMostHarmonics = 40;

    // A peaking biquad (the audio cookbook's), for the body's resonances.
    struct Resonance
    {
        Resonance (double hz, double q, double gainDb, int rate)
        {
            // The square root of the linear gain, because the peak's numerator and denominator
            // each contribute one factor of it. At 8 dB a is about 1.58 and the gain at hz about
            // 2.51, while frequencies far from hz pass unchanged.
            const double a = std::pow (10.0, gainDb / 40.0);
            const double w = 2.0 * kPi * hz / rate;
            const double alpha = std::sin (w) / (2.0 * q);
            const double a0 = 1.0 + alpha / a;
            b0 = (1.0 + alpha * a) / a0;
            b1 = -2.0 * std::cos (w) / a0;
            b2 = (1.0 - alpha * a) / a0;
            a1 = b1;
            a2 = (1.0 - alpha / a) / a0;
        }

        double Run (double x)
        {
            const double y = b0 * x + z1;
            // z1 takes the previous z2, so it has to be updated first.
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }

        double b0, b1, b2, a1, a2;
        double z1 = 0.0;
        double z2 = 0.0;
    };

    // The two ramps multiply, so a note shorter than the attack never reaches full level: with a
    // duration of 0.03, t = 0.05 gives 0.83 times 0.5.
    double Envelope (double t, double duration)
    {
        if (t < 0.0 || t > duration + kReleaseSeconds)
            return 0.0;
        const double attack = std::min (1.0, t / kAttackSeconds);
        const double release = t <= duration ? 1.0 : 1.0 - (t - duration) / kReleaseSeconds;
        return attack * release;
    }
}

namespace BowedStrings
{
    Recording Play (const std::vector<BowedNote>& notes, int sampleRate, double seconds, uint32_t seed)
    {
        Recording recording;
        recording.sampleRate = sampleRate;
        const auto length = static_cast<size_t> (seconds * sampleRate);
        std::vector<double> mix (length, 0.0);
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> phase (0.0, 2.0 * kPi);
        std::normal_distribution<double> noise (0.0, 1.0);

        for (const auto& note : notes)
        {
            const double f0 = 440.0 * std::pow (2.0, (note.key - 69) / 12.0);
            // Harmonics stop at 0.45 of the rate, short of where they would fold back: key 81 (880
            // Hz) at 44100 gets 22, the top one at 19360 Hz. Low notes stop at 40 instead.
            const int harmonics = std::clamp (static_cast<int> (0.45 * sampleRate / f0), 1, kMostHarmonics);
            // The sawtooth's RMS, so the bow noise sits 35 dB below the note.
            double power = 0.0;
            for (int h = 1; h <= harmonics; ++h)
                power += 0.5 / (h * h);
            const double noiseLevel = std::sqrt (power) * std::pow (10.0, kBowNoiseDb / 20.0);
            const double vibratoPhase = phase (random);
            double cycle = phase (random);

            const auto first = static_cast<size_t> (note.onset * sampleRate);
            const auto last = std::min (length, static_cast<size_t> ((note.onset + note.duration + kReleaseSeconds) * sampleRate));
            for (size_t i = first; i < last; ++i)
            {
                const double t = static_cast<double> (i - first) / sampleRate;
                const double cents = kVibratoCents * std::sin (2.0 * kPi * kVibratoHz * t + vibratoPhase);
                // The vibrato changes the step of a running phase, which keeps the waveform
                // continuous while the pitch moves.
                cycle += 2.0 * kPi * f0 * std::pow (2.0, cents / 1200.0) / sampleRate;
                // sin (h x) by the recurrence sin (h x) = 2 cos x sin ((h - 1) x) - sin ((h - 2) x).
                const double first = std::sin (cycle);
                const double twiceCos = 2.0 * std::cos (cycle);
                double before = 0.0;
                double current = first;
                double saw = 0.0;
                for (int h = 1; h <= harmonics; ++h)
                {
                    saw += current / h;
                    const double following = twiceCos * current - before;
                    before = current;
                    current = following;
                }
                mix[i] += note.level * Envelope (t, note.duration) * (saw + noiseLevel * noise (random));
            }
            // The end listed is where the bowing stops; the 40 ms release sounds past it.
            recording.truth.push_back ({ note.onset, note.onset + note.duration, note.key, static_cast<double> (note.key), std::nullopt });
        }

        Resonance body[] { { 280.0, 2.0, 8.0, sampleRate }, { 520.0, 2.5, 5.0, sampleRate }, { 1200.0, 1.5, 4.0, sampleRate } };
        recording.mono.resize (length);
        for (size_t i = 0; i < length; ++i)
        {
            double y = mix[i];
            for (auto& resonance : body)
                y = resonance.Run (y);
            recording.mono[i] = static_cast<float> (y);
        }
        NoiseBeds::NormalisePeak (recording.mono, -6.0);
        std::sort (recording.truth.begin(), recording.truth.end(), [] (const TruthNote& a, const TruthNote& b) {
            return a.onset < b.onset || (a.onset == b.onset && a.key < b.key);
        });
        return recording;
    }
}

#pragma once

#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

namespace octave_test
{
    // A steady sinusoid from start on; amplitude changes to stepAmplitude at stepAt when stepAt >= 0.
    struct Partial
    {
        double frequency = 0.0;
        double amplitude = 0.0;
        int64_t start = 0;
        double phase = 0.0;
        int64_t stepAt = -1;
        double stepAmplitude = 0.0;
        // Seconds to fall by 1/e; 0 holds the amplitude.
        double decaySeconds = 0.0;
        // A raised-cosine rise over this many seconds from start.
        double attackSeconds = 0.0;
        // Fades out over 8 ms from this sample on (never when negative), as a string damped by a new pluck.
        int64_t stop = -1;
    };

    inline std::vector<float> RenderPartials (const std::vector<Partial>& partials, int64_t length, int32_t rate)
    {
        std::vector<float> out (static_cast<size_t> (length), 0.0f);
        for (const auto& p : partials)
        {
            const int64_t release = rate / 125;
            const int64_t end = p.stop >= 0 ? std::min (p.stop + release, length) : length;
            for (int64_t t = std::max<int64_t> (p.start, 0); t < end; ++t)
            {
                double a = p.stepAt >= 0 && t >= p.stepAt ? p.stepAmplitude : p.amplitude;
                if (p.decaySeconds > 0.0)
                    a *= std::exp (-static_cast<double> (t - p.start) / rate / p.decaySeconds);
                const double age = static_cast<double> (t - p.start) / rate;
                if (age < p.attackSeconds)
                    a *= 0.5 - 0.5 * std::cos (std::numbers::pi * age / p.attackSeconds);
                if (p.stop >= 0 && t >= p.stop)
                    a *= 0.5 + 0.5 * std::cos (std::numbers::pi * static_cast<double> (t - p.stop) / release);
                out[static_cast<size_t> (t)]
                    += static_cast<float> (a * std::cos (2.0 * std::numbers::pi * p.frequency * t / rate + p.phase));
            }
        }
        return out;
    }

    // Harmonics first..last of a MIDI note at amplitude / h, from start on.
    inline void AddHarmonics (std::vector<Partial>& partials, int32_t note, int32_t first, int32_t last, double amplitude,
                              int64_t start, double decaySeconds = 0.0, double attackSeconds = 0.0)
    {
        const double f0 = live::NoteFrequency (note);
        for (int32_t h = first; h <= last; ++h)
        {
            Partial p { h * f0, amplitude / h, start, 0.4 * h + 0.05 * note };
            p.decaySeconds = decaySeconds;
            p.attackSeconds = attackSeconds;
            partials.push_back (p);
        }
    }

    inline TrackerFrame Frame (uint64_t header, const std::vector<std::pair<uint64_t, float>>& notes)
    {
        TrackerFrame frame;
        frame.header = header;
        for (const auto& [key, pitch] : notes)
        {
            auto& n = frame.notes[frame.count++];
            n.key = key;
            n.pitch = pitch;
            n.frequency = static_cast<float> (live::NoteFrequency (pitch));
        }
        return frame;
    }
}

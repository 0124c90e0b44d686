/*
 * Rewrites a mono sample vector in place, without changing its length, through a JUCE reverb or a
 * swept delay line. Each call starts with fresh effect state, so nothing carries over from one
 * recording to the next.
 */
#include "tests/support/pluck/PlayerEffects.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace PlayerEffects
{
    void Room (std::vector<float>& samples, int sampleRate)
    {
        juce::Reverb reverb;
        juce::Reverb::Parameters room;
        room.roomSize = 0.4f;
        room.damping = 0.5f;
        room.wetLevel = 0.3f;
        room.dryLevel = 0.8f;
        room.width = 0.0f;
        reverb.setSampleRate (sampleRate);
        reverb.setParameters (room);
        reverb.processMono (samples.data(), static_cast<int> (samples.size()));
    }

    void Chorus (std::vector<float>& samples, int sampleRate)
    {
        const double centre = 0.007 * sampleRate;
        const double depth = 0.003 * sampleRate;
        const double step = 2.0 * std::numbers::pi * 0.8 / sampleRate;
        // The delay reads from an untouched copy; reading from samples would feed earlier output
        // back into the effect.
        const std::vector<float> dry = samples;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            // At 48 kHz the delay swings between 192 and 480 samples, so the read position stays
            // behind i. Until it reaches the first sample, the copy is silent.
            const double delayed = static_cast<double> (i) - centre - depth * std::sin (step * static_cast<double> (i));
            float wet = 0.0f;
            if (delayed >= 0.0)
            {
                const auto before = static_cast<size_t> (delayed);
                const auto fraction = static_cast<float> (delayed - static_cast<double> (before));
                wet = dry[before] + fraction * (dry[std::min (before + 1, dry.size() - 1)] - dry[before]);
            }
            samples[i] = 0.5f * (dry[i] + wet);
        }
    }
}

#pragma once

#include "tests/support/StringFrameGenerator.h"
#include "tests/support/pluck/PluckedString.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

// Six-string planes for the Bow Section's pick tests: plucked notes of the guitar generator on string channels, each
// a note part with its truth note's id and age; muted picks as bursts in the mixed plane with no note id; fret noise
// in the mixed plane. Positions follow on from block to block unless a jump is asked for.
class BowStringPlanes
{
public:
    explicit BowStringPlanes (double sampleRate) : rate (sampleRate), generator (sampleRate) {}

    // A plucked note on string entry, sounding from the next block with age 0.
    void Pluck (int32_t entry, uint64_t id, double midi, float velocity = 0.8f, uint32_t seed = 1)
    {
        PluckedString string ((int) rate);
        string.Pluck (midi, velocity, {}, seed);
        auto& samples = strings.emplace_back ((size_t) (2.0 * rate));
        for (auto& x : samples)
            x = string.Next();
        StringFrameGenerator::Tone tone;
        tone.entry = entry;
        tone.id = id;
        tone.frequency = 440.0 * std::exp2 ((midi - 69.0) / 12.0);
        tone.level = velocity;
        tone.source = &samples;
        generator.Start (tone);
    }
    void Stop (int32_t entry) { generator.Stop (entry); }

    // A muted pick: a short decaying burst in the mixed plane, starting with the next block.
    void MutedPick (double level = 0.5)
    {
        std::mt19937 noise (7);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        const auto length = (size_t) (0.012 * rate);
        residual.resize (std::max (residual.size(), length));
        for (size_t i = 0; i < length; ++i)
            residual[i] += (float) (level * std::exp (-(double) i / (0.002 * rate))) * u (noise);
    }

    // Fret and string noise in the mixed plane for the given seconds from the next block.
    void FretNoise (double seconds, double level = 0.02)
    {
        std::mt19937 noise (11);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        const auto length = (size_t) (seconds * rate);
        residual.resize (std::max (residual.size(), length));
        for (size_t i = 0; i < length; ++i)
            residual[i] += (float) level * u (noise);
    }

    // Jumps the running position, as a dropped block would.
    void Jump (uint64_t samples) { generator.Skip (samples); }

    // The next plane: the note parts, and a mixed plane holding only what no part took.
    StringBuffer Next (int32_t count = 128)
    {
        StringBuffer plane = generator.Next (count);
        for (int32_t i = 0; i < count; ++i)
            plane.mix[i] = (size_t) i < residual.size() ? residual[(size_t) i] : 0.0f;
        residual.erase (residual.begin(), residual.begin() + (long) std::min (residual.size(), (size_t) count));
        return plane;
    }

private:
    double rate;
    StringFrameGenerator generator;
    std::deque<std::vector<float>> strings;
    std::vector<float> residual;
};

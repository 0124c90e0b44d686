#pragma once

#include "tracker_engine/decision/LeakagePlan.h"

#include <array>
#include <complex>
#include <cstdint>

// The fixed tables with which the decision stage measures the harmonics of candidate notes on a semitone grid over a
// short window of the input decimated by four.
namespace decision73
{
    class NoteGrid
    {
    public:
        static constexpr int kWindowCapacity = 320;
        static constexpr int kResponseHz = 1201;
        static constexpr int kNotes = 91;
        static constexpr int kHarmonics = 30;
        static constexpr int kPitchHarmonics = 16;
        static constexpr int kPitchPoints = 160;

        // The phase of one harmonic at tap 0 relative to the window centre, and its advance from tap to tap.
        struct Rotation
        {
            std::complex<float> start;
            std::complex<float> step;
        };

        NoteGrid (int sampleRate, double milliseconds);

        int32_t sampleRate;
        // Odd, so the window has a middle tap.
        int32_t taps;
        int32_t spanSamples;
        int32_t twentyMsSamples;
        int32_t kind = 2;
        float width = 1.4f;
        // A symmetric Hann window of taps points, 0 at both ends, summing to 1; the rest of the array is 0.
        std::array<float, kWindowCapacity> window {};
        // The window's real response to a cosine of j Hz when it is laid over every fourth sample.
        std::array<float, kResponseHz> response {};
        // MIDI notes 0 to 90.
        std::array<float, kNotes> noteHz {};
        std::array<std::array<Rotation, kHarmonics>, kNotes> partialRotations {};
        // Row h - 1: a periodic Hann window of 160 points times bin 2h of a 160-point transform, where harmonic h
        // falls when the points hold two periods of the fundamental.
        std::array<std::array<std::complex<float>, kPitchPoints>, kPitchHarmonics> pitchKernel {};
        // Per MIDI note, the leakage plans for the neighbour pair it was last measured beside; the only part that
        // changes after construction.
        std::array<PartialPlanCache, kNotes> noteStates {};

        int Centre() const noexcept { return (taps - 1) / 2; }
    };

    class NoteGridAnalyser
    {
    public:
        static constexpr int kFirstNote = 49;
        static constexpr int kNotes = 30;
        static constexpr int kHarmonics = 6;

        // The phase harmonic k of a grid note advances over one span, the weight the motion fit gives it, and the
        // rotation by that phase.
        struct PhaseStep
        {
            float phase;
            float weight;
            std::complex<float> rotation;
        };

        NoteGridAnalyser (int sampleRate, int milliseconds);

        int32_t sampleRate;
        // The spacing of the analysis windows: the window's span with bit 2 set.
        int32_t spanSamples;
        NoteGrid grid;
        // Grid note q is MIDI note 49 + q; column k - 1 is harmonic k.
        std::array<std::array<PhaseStep, kHarmonics>, kNotes> phaseSteps {};
    };
}

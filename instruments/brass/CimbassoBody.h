#pragma once

#include "instruments/brass/CimbassoSpectrumTable.h"

#include <cstdint>

namespace brass
{
    // The cimbasso's spectral body: sixteen peaking bands on harmonics of the note and an overall gain, whose gains
    // follow the spectrum table from the attack's soft or hard spectrum to the sustain's, and the attack's pitch bend.
    // Runs on the voice's output after the locked tone's blend.
    struct CimbassoBody
    {
        static constexpr int bandCount = 16;
        static constexpr double multiples[bandCount] { 1, 2, 3, 4, 5, 6, 7, 8, 10, 13, 17, 23, 32, 45, 63, 85 };
        static constexpr double widths[bandCount] { 0.72, 0.85, 0.9, 0.95, 1.05, 1.15, 1.3, 1.55,
                                                    2.6,  3.6,  5.0, 7.2, 10.2, 15.0, 20.0, 27.0 };

        struct Section
        {
            double a1 = 1.0, a2 = 0.0, a3 = 0.0, m1 = 0.0, m1Step = 0.0, ic1 = 0.0, ic2 = 0.0;
        };

        void Prepare (double fs);
        // A note from silence: every gain at 0 dB, the bands passing through, the next update jumping to its targets.
        void Reset();
        // A tongued start of strength l (0 without tongue) on a voice whose retrigger weight is w (0 from silence).
        void Tongue (double l, double w);
        // A slurred note: the clock runs on and no bend.
        void Slur() { bendScale = 0.0; }
        // One control update while a note is held, for the breath level b on the table's row: the attack's clock and
        // bend (returned, in semitones), and every updatePeriod samples the bands for the note frequency f.
        double Control (double b, int32_t row, double f);
        // One sample.
        double Process (double y);

        // The spectral update for note frequency f at breath b (exposed for the tests).
        void Update (double f, double b);

        const CimbassoSpectrumRow* table = CimbassoSpectrumTable;
        double sampleRate = 48000.0;
        int32_t updatePeriod = 144;
        double gainEasing = 0.0, bendEasing = 0.0;

        double bandGain[bandCount + 1] {};
        double frequency = 0.0, attackClock = 0.0, hardAttack = 0.0, sustainScale = 1.0, bendScale = 1.0;
        double attackBend = 0.0;
        int32_t countdown = 0, rampCount = 0, activeBands = 0, row = 0;
        uint8_t fresh = 1;
        double outputGain = 1.0, outputGainStep = 0.0;
        Section sections[bandCount];
    };
}

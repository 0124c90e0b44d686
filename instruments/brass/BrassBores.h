#pragma once

#include "instruments/brass/ValveBlock.h"

namespace brass
{
    // What the tenor trombone's slide bore and its voice are made of. The curves are breakpoints over the breath level
    // at 0.2, 0.6 and 0.88.
    struct TromboneBore
    {
        static constexpr double startNote = 46.0;
        // The pedal note: a partial's lowest slide position is 6.35 semitones below it.
        static constexpr double pedalNote = 34.0;
        static constexpr double lowestPitch = 39.5;
        static constexpr double highestPitch = 70.499;
        // The highest pitch that partials 2 to 7 are chosen for; above the last, partial 8.
        static constexpr double partialLimits[6] { 46.01, 53.01, 58.01, 62.01, 65.01, 68.01 };
        static constexpr double modeGain = 3.0;
        static constexpr double firstModeGain = 0.4;
        static constexpr double flowHighPassHz = 360.0;
        static constexpr double bandLowHz = 24.0;
        static constexpr double bandHighHz = 4400.0;
        static constexpr double pitchGlideSeconds = 0.007;
        static constexpr double releaseSeconds = 0.016;
        static constexpr double noiseScale = 6.0;
        static constexpr double breathNoiseHz = 3480.0;
        static constexpr double breathNoiseD1 = 1.8;
        static constexpr double breathNoiseD2 = 2.24;

        static constexpr double toneLowHz = 82.406889;
        static constexpr double toneHighHz = 523.251131;
        static constexpr double formantAHz = 180.0;
        static constexpr double formantAQ = 1.98;
        static constexpr double formantAGain = 0.5625;
        static constexpr double formantBHz = 642.0;
        static constexpr double formantBQ = 1.58;
        static constexpr double formantBGain = 0.1706;
        static constexpr double decayCurve[3] { 1.34741, 0.79934, -0.52704 };
        static constexpr double brillianceCurve[3] { 5.1, 2.3, 0.1 };
        static constexpr double brillianceNoiseCurve[3] { 2.5, 2.6, 1.3 };
        static constexpr double noiseLevelCurve[3] { -57.7, -50.2, -31.9 };
    };

    // The trumpet and its straight mute. Its range is the trombone's an octave up.
    struct TrumpetBore
    {
        static constexpr double startNote = 58.0;
        static constexpr double lowestPitch = 51.5;
        static constexpr double highestPitch = 82.499;
        static constexpr const ValvedInstrument& valves = trumpetValves;
        static constexpr bool muted = true;
    };

    // The flugelhorn: the trumpet's range and fingering, its own valves, a wider bore and a deep cup.
    struct FlugelhornBore : TrumpetBore
    {
        static constexpr const ValvedInstrument& valves = flugelhornValves;
        static constexpr bool muted = false;
    };
}

#pragma once

#include "instruments/brass/ValveBlock.h"

namespace brass
{
    // The breath noise most locked voices' tone carries: two band-passes at 3480 Hz.
    struct BreathNoise
    {
        static constexpr double noiseScale = 6.0;
        static constexpr double breathNoiseHz = 3480.0;
        static constexpr double breathNoiseHzB = 3480.0;
        static constexpr double breathNoiseD1 = 1.8;
        static constexpr double breathNoiseD2 = 2.24;
    };

    // The low brass's register for the locked tone: the played frequency clamped to E1..C4.
    struct LowRegister
    {
        static constexpr double toneLowHz = 41.203445;
        static constexpr double toneHighHz = 261.625565;
    };

    // What the tenor trombone's slide bore and its voice are made of. The curves are breakpoints over the breath level
    // at 0.2, 0.6 and 0.88.
    struct TromboneBore : BreathNoise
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
        // The lips' resonance against the played frequency, the pitch change in semitones that retunes the bore, and
        // the level of the breath's hiss in the voice's sample.
        static constexpr double lipRatio = 0.909;
        static constexpr double retuneStep = 0.0002;
        static constexpr double breathHiss = 0.0018;

        static constexpr double toneLowHz = 82.406889;
        static constexpr double toneHighHz = 523.251131;
        static constexpr double formantAHz = 180.0;
        static constexpr double formantAQ = 1.98;
        static constexpr double formantAGain = 0.5625;
        static constexpr double formantBHz = 642.0;
        static constexpr double formantBQ = 1.58;
        static constexpr double formantBGain = 0.1706;
        static constexpr double decayCurve[3] { 1.34741, 0.79934, -0.52704 };
        // How the harmonic decay grows with ln(f/120) of the register.
        static constexpr double decaySlopeCurve[3] { 0.0, 0.0, 0.0 };
        static constexpr double brillianceCurve[3] { 5.1, 2.3, 0.1 };
        static constexpr double brillianceNoiseCurve[3] { 2.5, 2.6, 1.3 };
        static constexpr double noiseLevelCurve[3] { -57.7, -50.2, -31.9 };
    };

    // The bass trombone: the tenor's slide over a table of partials down to the pedal, with F and Gb rotors, and its
    // fuller lip, flow and tone stages.
    struct BassTromboneBore : BreathNoise, LowRegister
    {
        static constexpr double startNote = 46.0;
        static constexpr double pedalNote = 34.0;
        static constexpr double lowestPitch = 21.5;
        static constexpr double highestPitch = 70.499;
        static constexpr double firstModeGain = 0.78;
        static constexpr double flowHighPassHz = 235.0;
        static constexpr double bandLowHz = 14.0;
        static constexpr double bandHighHz = 6600.0;
        static constexpr double pitchGlideSeconds = 0.008;
        static constexpr double releaseSeconds = 0.026;
        static constexpr double lipRatio = 0.907;
        static constexpr double retuneStep = 0.003;
        static constexpr double breathHiss = 0.0;
    };

    // The BBb tuba: four valves over partials from its pedal Bb0, its own lip, flow and tone stages.
    struct TubaBore : LowRegister
    {
        static constexpr const ValvedInstrument& valves = tubaValves;
        static constexpr double startNote = 34.0;
        static constexpr double pedalNote = 22.0;
        static constexpr double lowestPitch = 19.5;
        static constexpr double highestPitch = 65.499;
        static constexpr double firstModeGain = 2.95;
        static constexpr double flowHighPassHz = 165.0;
        static constexpr double bandLowHz = 10.0;
        static constexpr double bandHighHz = 4700.0;
        static constexpr double pitchGlideSeconds = 0.009;
        static constexpr double releaseSeconds = 0.026;
        static constexpr double lipRatio = 0.89;
        static constexpr double retuneStep = 0.003;
        static constexpr double breathHiss = 0.0;
        static constexpr double noiseScale = 88.8;
        // Two band-passes of the breath noise, at 500 and 650 Hz, both with d = 1.6.
        static constexpr double breathNoiseHz = 500.0;
        static constexpr double breathNoiseHzB = 650.0;
        static constexpr double breathNoiseD1 = 1.6;
        static constexpr double breathNoiseD2 = 1.6;
        static constexpr double formantAHz = 116.6;
        static constexpr double formantAQ = 2.484;
        static constexpr double formantAGain = 0.4875;
        static constexpr double formantBHz = 347.5;
        static constexpr double formantBQ = 1.991;
        static constexpr double formantBGain = 2.0994;
    };

    // The F cimbasso: five valves whose tubing adds, the tenor's stages with its own constants, and a spectral body.
    struct CimbassoBore : BreathNoise, LowRegister
    {
        static constexpr const ValvedInstrument& valves = cimbassoValves;
        static constexpr double startNote = 41.0;
        static constexpr double pedalNote = 29.0;
        static constexpr double lowestPitch = 27.5;
        static constexpr double highestPitch = 60.499;
        static constexpr double firstModeGain = 2.55;
        static constexpr double flowHighPassHz = 350.0;
        static constexpr double bandLowHz = 15.0;
        static constexpr double bandHighHz = 5300.0;
        static constexpr double pitchGlideSeconds = 0.007;
        static constexpr double releaseSeconds = 0.016;
        static constexpr double lipRatio = 0.91;
        static constexpr double retuneStep = 0.0002;
        static constexpr double breathHiss = 0.0018;
        static constexpr double formantAHz = 180.0;
        static constexpr double formantAQ = 1.35;
        static constexpr double formantAGain = 0.34;
        static constexpr double formantBHz = 465.0;
        static constexpr double formantBQ = 1.25;
        static constexpr double formantBGain = 0.69;
    };

    // The French horn in F: the trombone's lips, bore and locked tone, fingered on three valves over the partials of a
    // horn whose pedal is F1, with the player's hand in its bell.
    struct FrenchHornBore : BreathNoise
    {
        static constexpr const ValvedInstrument& valves = hornValves;
        static constexpr double startNote = 41.0;
        static constexpr double pedalNote = 29.0;
        static constexpr double lowestPitch = 34.5;
        static constexpr double highestPitch = 77.499;
        static constexpr double firstModeGain = 0.4;
        static constexpr double flowHighPassHz = 325.0;
        static constexpr double bandLowHz = 24.0;
        static constexpr double bandHighHz = 5800.0;
        static constexpr double pitchGlideSeconds = 0.006;
        static constexpr double releaseSeconds = 0.026;
        static constexpr double lipRatio = 0.9;
        static constexpr double retuneStep = 0.003;
        static constexpr double breathHiss = 0.0;

        static constexpr double toneLowHz = 87.307058;
        static constexpr double toneHighHz = 698.456463;
        static constexpr double formantAHz = 249.0;
        static constexpr double formantAQ = 1.66;
        static constexpr double formantAGain = 0.394;
        static constexpr double formantBHz = 535.0;
        static constexpr double formantBQ = 1.81;
        static constexpr double formantBGain = 1.145;
        static constexpr double decayCurve[3] { 1.14504, -0.06807, -0.6025 };
        static constexpr double decaySlopeCurve[3] { 0.7625, 1.2025, 0.8625 };
        static constexpr double brillianceCurve[3] { 9.0, 7.8, 6.8 };
        static constexpr double brillianceNoiseCurve[3] { 1.28, 1.13, 1.12 };
        static constexpr double noiseLevelCurve[3] { -57.0, -47.4, -32.15 };
    };

    // The trumpet and its straight mute. Its range is the trombone's an octave up.
    struct TrumpetBore
    {
        static constexpr double startNote = 58.0;
        static constexpr double lowestPitch = 51.5;
        static constexpr double highestPitch = 82.499;
        static constexpr const ValvedInstrument& valves = trumpetValves;
    };

    // The flugelhorn: the trumpet's range and fingering, its own valves, a wider bore and a deep cup.
    struct FlugelhornBore : TrumpetBore
    {
        static constexpr const ValvedInstrument& valves = flugelhornValves;
    };
}

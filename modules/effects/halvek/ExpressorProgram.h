#pragma once

#include "modules/effects/halvek/ScriptedEffect.h"

#include <atomic>
#include <cstdint>

// The published fast power approximations on the upper word of an IEEE-754 double: exact bit patterns, the lower
// word 0.
double FastPow (double x, double y);
// About e^-y.
double FastExp (double y);

// The expressor's effect program: reshapes each tracked note's eight harmonics (sustain, dynamics, levels, edge and a
// crossfade against the pluck) and splits what the notes leave at 80 Hz into a gated sub and upper part. Each module
// owns one program; parameters are written from any thread as atomic values, and the audio thread derives its
// working values from them when they change.
class ExpressorProgram
{
public:
    static constexpr int32_t parameterCount = 15;
    static constexpr int32_t harmonicCount = 8;
    enum Parameter : int32_t
    {
        sustain = 0,
        attack = 1,
        dynamics = 2,
        edge = 3,
        plucktone = 4,
        firstLevel = 5,
        subs = 13,
        noisegate = 14
    };

    // The callback table; each callback takes an ExpressorProgram as its context.
    static const ScriptedEffectCallbacks callbacks;

    ExpressorProgram();

    void Initialise();
    void Prepare (double rate, int32_t harmonics, int32_t& attackTime, int32_t& releaseTime);
    void ProcessVoice (int32_t key, int32_t kind, double* bands, double* envelopes);
    double ProcessSample (double x);
    static const char* GetParameterName (int32_t index);
    double GetParameter (int32_t index) const;
    void GetParameterText (int32_t index, char* prefix, int32_t& number, char* unit) const;
    // Clamped to 0..1; indices past the last store nothing.
    void SetParameter (int32_t index, double value);

    // The working values as the audio thread last derived them.
    double SubGain() const { return subGain; }
    double GateThreshold() const { return gateThreshold; }

private:
    // A second-order Butterworth low-pass.
    struct LowPass
    {
        void Design (double cutoff, double rate);
        double Step (double x);

        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;
    };

    struct KeyState
    {
        double level = 0.0;
        double envelope = 0.0;
        double smoothed = 0.0;
        double peak = 0.0;
        double inversePeak = 0.0;
        double harmonicEnvelopes[harmonicCount] {};
        double harmonicSmoothed[harmonicCount] {};
        double fall[harmonicCount] {};
        double smoothing[harmonicCount] {};
        LowPass edgeLowPass;
    };

    double Value (int32_t index) const { return parameters[index].load (std::memory_order_relaxed); }
    // On the audio thread, when a parameter has changed since the last derivation.
    void RefreshDerived();
    void Derive();
    double OnePole (double numerator) const { return numerator / (rate + numerator); }

    std::atomic<double> parameters[parameterCount];
    std::atomic<uint32_t> generation { 1 };
    std::atomic<bool> prepared { false };
    uint32_t derivedGeneration = 0;

    double rate = 0.0;
    int32_t harmonics = harmonicCount;
    double sustainExponent = 0.0;
    double dynamicsExponent = 0.0;
    double makeUp = 0.0;
    double releaseStep = 0.0;
    double gateThreshold = 0.0;
    double subGain = 0.0;
    double attackMix = 0.0;
    double edgeDrive = 0.0;
    double levels[harmonicCount] {};
    LowPass pluckTone[2];
    KeyState keys[128];

    double crossoverG = 0.0, crossoverK = 0.0, crossoverA1 = 0.0, crossoverA2 = 0.0, crossoverA3 = 0.0;
    double crossoverIc1 = 0.0, crossoverIc2 = 0.0;
    double lowFollower = 0.0, lowSmoothed = 0.0, lowPeak = 0.0, lowPeakSmoothed = 0.0, lowGate = 0.0,
           lowGateSmoothed = 0.0;
    double highFollower = 0.0, highSmoothed = 0.0, highGate = 0.0, highGateSmoothed = 0.0;
};

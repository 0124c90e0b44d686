#include "modules/effects/halvek/ExpressorProgram.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    constexpr int32_t fastPowOne = 1072632447;

    double FromUpperWord (double word)
    {
        // Past the int32 range the conversion is undefined; no meaningful argument gets there.
        const auto upper = (int32_t) std::clamp (word, -2147483648.0, 2147483647.0);
        return std::bit_cast<double> ((uint64_t) (uint32_t) upper << 32);
    }

    ExpressorProgram& ProgramOf (void* context) { return *static_cast<ExpressorProgram*> (context); }

    constexpr const char* expressorParameterNames[ExpressorProgram::parameterCount] = {
        "Sustain", "Attack", "Dynamics", "Edge", "Plucktone", "1", "2", "3", "4", "5", "6", "7", "8", "Subs",
        "Noisegate"
    };

    constexpr double expressorInitialValues[ExpressorProgram::parameterCount] = {
        0.5, 0.5, 0.5, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.5, 0.5
    };

    double ExpressorKeyFrequency (int32_t key) { return 6.875 * std::exp ((key + 3) / 12.0 * 0.69314718055995); }
}

double FastPow (double x, double y)
{
    const auto upper = (int32_t) (std::bit_cast<uint64_t> (x) >> 32);
    return FromUpperWord (std::trunc (((double) upper - fastPowOne) * y + fastPowOne));
}

double FastExp (double y)
{
    return FromUpperWord (std::trunc (y * -1407206.0 + fastPowOne));
}

const ScriptedEffectCallbacks ExpressorProgram::callbacks = {
    [] (void* c) { ProgramOf (c).Initialise(); },
    [] (void* c, double r, int32_t n, int32_t& a, int32_t& t) { ProgramOf (c).Prepare (r, n, a, t); },
    [] (void* c, int32_t key, int32_t kind, double* b, double* e) { ProgramOf (c).ProcessVoice (key, kind, b, e); },
    [] (void* c, double x) { return ProgramOf (c).ProcessSample (x); },
    [] (void*, int32_t i) { return ExpressorProgram::GetParameterName (i); },
    [] (void* c, int32_t i) { return ProgramOf (c).GetParameter (i); },
    [] (void* c, int32_t i, char* p, int32_t& n, char* u) { ProgramOf (c).GetParameterText (i, p, n, u); },
    [] (void* c, int32_t i, double v) { ProgramOf (c).SetParameter (i, v); },
};

void ExpressorProgram::LowPass::Design (double cutoff, double sampleRate)
{
    const double k = 1.0 / std::tan (cutoff * 3.1415926535 / sampleRate);
    b0 = 1.0 / (1.0 + 1.4142135623730951 * k + k * k);
    b1 = 2.0 * b0;
    b2 = b0;
    a1 = 2.0 * b0 * (1.0 - k * k);
    a2 = b0 * (1.0 - 1.4142135623730951 * k + k * k);
}

double ExpressorProgram::LowPass::Step (double x)
{
    double y = b0 * x + z1;
    if (! (std::abs (y) > 9.99999993922529e-09))
        y = 0.0;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
}

ExpressorProgram::ExpressorProgram()
{
    for (auto& parameter : parameters)
        parameter.store (0.0);
}

void ExpressorProgram::Initialise()
{
    for (int32_t i = 0; i < parameterCount; ++i)
        parameters[i].store (expressorInitialValues[i], std::memory_order_relaxed);
    generation.fetch_add (1, std::memory_order_release);
}

void ExpressorProgram::Prepare (double sampleRate, int32_t harmonicCount, int32_t& attackTime, int32_t& releaseTime)
{
    rate = sampleRate;
    harmonics = std::clamp (harmonicCount, 0, ExpressorProgram::harmonicCount);
    releaseTime = 50;
    for (int32_t key = 1; key < 128; ++key)
    {
        auto& state = keys[key];
        const double f0 = ExpressorKeyFrequency (key);
        for (int32_t h = 1; h <= harmonics; ++h)
        {
            const double fall = 6.28318530718 * 0.5 * h * f0;
            const double smoothing = 6.28318530718 * 4.0 * h * f0;
            state.fall[h - 1] = fall / (fall + rate);
            state.smoothing[h - 1] = smoothing / (smoothing + rate);
        }
        state.edgeLowPass.Design (std::min (12.0 * f0, 0.49 * rate), rate);
    }
    crossoverG = std::tan (251.32741228718345 / rate);
    crossoverK = 0.3901806513004682;
    crossoverA1 = 1.0 / (1.0 + crossoverG * (crossoverG + crossoverK));
    crossoverA2 = crossoverG * crossoverA1;
    crossoverA3 = crossoverG * crossoverA2;
    crossoverIc1 = crossoverIc2 = 0.0;
    prepared.store (true);
    derivedGeneration = generation.load (std::memory_order_acquire);
    Derive();
    attackTime = 10;
}

void ExpressorProgram::RefreshDerived()
{
    const uint32_t current = generation.load (std::memory_order_acquire);
    if (current != derivedGeneration && prepared.load (std::memory_order_relaxed))
    {
        derivedGeneration = current;
        Derive();
    }
}

void ExpressorProgram::Derive()
{
    sustainExponent = 1.0 - 2.0 * Value (sustain);
    dynamicsExponent = 1.0 - 2.0 * Value (dynamics);
    makeUp = 1.0 / std::min (10.0, FastExp (dynamicsExponent));
    releaseStep = 1.0 / (50.0 * 0.0010000000474974513 * rate);
    gateThreshold = std::pow (10.0, -100.0 * (1.0 - Value (noisegate)) / 20.0);
    subGain = std::pow (10.0, (100.0 * Value (subs) - 90.0) / 20.0);
    attackMix = Value (attack);
    edgeDrive = Value (edge);
    for (int32_t h = 0; h < harmonicCount; ++h)
        levels[h] = Value (firstLevel + h);
    const double cutoff = std::min (50.0 * std::exp2 (8.0 * Value (plucktone)), 0.49 * rate);
    for (auto& filter : pluckTone)
        filter.Design (cutoff, rate);
}

void ExpressorProgram::ProcessVoice (int32_t key, int32_t kind, double* bands, double* envelopes)
{
    RefreshDerived();
    auto& state = keys[std::clamp (key, 0, 127)];
    if (kind == 1)
    {
        state.level = 1.0;
        for (int32_t h = 0; h < harmonicCount; ++h)
            state.harmonicEnvelopes[h] = state.harmonicSmoothed[h] = envelopes[h];
    }
    else
    {
        for (int32_t h = 0; h < harmonicCount; ++h)
        {
            double& e = state.harmonicEnvelopes[h];
            e = envelopes[h] > e ? envelopes[h] : e - (e - envelopes[h]) * state.fall[h];
            state.harmonicSmoothed[h] += (e - state.harmonicSmoothed[h]) * state.smoothing[h];
        }
        if (kind == 3)
            state.level = std::max (0.0, state.level - releaseStep);
    }

    double sum = 0.0;
    for (double s : state.harmonicSmoothed)
        sum += s;
    state.envelope = sum > state.envelope ? sum : state.envelope - (state.envelope - sum) * state.fall[0];
    state.smoothed += (state.envelope - state.smoothed) * state.smoothing[0];
    if (kind == 1 || sum > state.peak)
    {
        state.peak = sum;
        state.inversePeak = 1.1 / sum;
    }

    const double a = std::min (10.0, FastPow (state.peak, dynamicsExponent));
    const double b = std::min (20.0, FastPow (state.level * state.smoothed * state.inversePeak, sustainExponent));
    double out = 0.0;
    for (int32_t h = 0; h < harmonicCount; ++h)
    {
        out += a * levels[h] * b * bands[h];
        bands[h] = 0.0;
    }
    double result;
    if (edgeDrive > 0.0)
    {
        double x = out * makeUp;
        x = std::clamp (x * (1.0 + 7.0 * edgeDrive), -1.1 * state.peak, 1.1 * state.peak);
        result = state.edgeLowPass.Step (x) * attackMix * state.level;
    }
    else
        result = out * attackMix * state.level * makeUp;
    bands[0] = result;
}

double ExpressorProgram::ProcessSample (double x)
{
    RefreshDerived();
    const double t = x - crossoverIc2;
    const double band = crossoverA1 * crossoverIc1 + crossoverA2 * t;
    const double lowPass = crossoverIc2 + crossoverA2 * crossoverIc1 + crossoverA3 * t;
    crossoverIc1 = 2.0 * band - crossoverIc1;
    crossoverIc2 = 2.0 * lowPass - crossoverIc2;
    double low = lowPass + 0.5 * crossoverK * band;
    double high = x - low;

    const double c7 = OnePole (47.12388980385), c75 = OnePole (471.2388980385), c100 = OnePole (628.318530718),
                 c40 = OnePole (251.3274122872), c10 = OnePole (62.8318530718), c80 = OnePole (502.6548245744);

    const double lowLevel = std::abs (low);
    lowFollower = lowLevel > lowFollower ? lowLevel : lowFollower - (lowFollower - lowLevel) * c7;
    lowSmoothed += (lowFollower - lowSmoothed) * c75;
    lowPeak = lowSmoothed > lowPeak ? lowSmoothed : lowPeak - (lowPeak - lowSmoothed) * c100;
    lowPeakSmoothed += (lowPeak - lowPeakSmoothed) * c100;
    if (lowPeakSmoothed > gateThreshold)
        lowGate = lowGate < 1.0 ? 1.0 : lowGate - (lowGate - 1.0) * c7;
    else
        lowGate = lowGate < 0.0 ? 0.0 : lowGate - c7 * lowGate;
    lowGateSmoothed += (lowGate - lowGateSmoothed) * c40;
    if (edgeDrive != 0.0)
        low = std::clamp (low * (1.0 + 7.0 * edgeDrive), -1.1 * lowSmoothed, 1.1 * lowSmoothed);
    const double yLow = pluckTone[1].Step (std::min (10.0, FastPow (lowSmoothed, dynamicsExponent)) * lowGateSmoothed * low);

    const double highLevel = std::abs (high);
    highFollower = highLevel > highFollower ? highLevel : highFollower - (highFollower - highLevel) * c100;
    highSmoothed += (highFollower - highSmoothed) * c100;
    if (highSmoothed > gateThreshold)
        highGate = highGate < 1.0 ? 1.0 : highGate - (highGate - 1.0) * c10;
    else
        highGate = highGate < 0.0 ? 0.0 : highGate - c10 * highGate;
    highGateSmoothed += (highGate - highGateSmoothed) * c80;
    if (edgeDrive != 0.0)
        high = std::clamp (high * (1.0 + 7.0 * edgeDrive), -1.1 * highSmoothed, 1.1 * highSmoothed);
    const double yHigh = pluckTone[0].Step (std::min (10.0, FastPow (highSmoothed, dynamicsExponent)) * makeUp * 0.5
                                            * highGateSmoothed * (2.0 - 2.0 * attackMix) * high);
    return yHigh + 0.5 * subGain * yLow;
}

const char* ExpressorProgram::GetParameterName (int32_t index)
{
    return index >= 0 && index < parameterCount ? expressorParameterNames[index] : nullptr;
}

double ExpressorProgram::GetParameter (int32_t index) const
{
    return index >= 0 && index < parameterCount ? Value (index) : 0.0;
}

void ExpressorProgram::GetParameterText (int32_t index, char*, int32_t& number, char* unit) const
{
    if (index < 0 || index >= parameterCount)
        return;
    const double v = Value (index);
    const auto put = [&] (double value, const char* text)
    {
        number = (int32_t) std::lround (value);
        std::snprintf (unit, 32, "%s", text);
    };
    const bool ready = prepared.load (std::memory_order_relaxed);
    switch (index)
    {
        case sustain: put (std::abs (200.0 * v - 100.0), v < 0.5 ? "% shorter" : "% longer"); break;
        case attack: put (v > 0.5 ? 100.0 * v : 100.0 * (1.0 - v), v > 0.5 ? "% sustain" : "% pluck"); break;
        case dynamics: put (std::abs (200.0 * v - 100.0), v < 0.5 ? "% expand" : "% compress"); break;
        case plucktone: put (50.0 * std::exp2 (8.0 * v), "Hz"); break;
        // The decibels are derived values, which exist once the program has been prepared.
        case subs: put (ready ? 100.0 * v - 90.0 : 0.0, " dB"); break;
        case noisegate: put (ready ? -100.0 * (1.0 - v) : 0.0, "dB"); break;
        default: put (100.0 * v, "%"); break;
    }
}

void ExpressorProgram::SetParameter (int32_t index, double value)
{
    if (index >= 0 && index < parameterCount)
        parameters[index].store (std::clamp (value, 0.0, 1.0), std::memory_order_relaxed);
    generation.fetch_add (1, std::memory_order_release);
}

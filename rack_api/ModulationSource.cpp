/*
 * Turns a graph of modulation sources into knob values, either one value from the time alone or a
 * run of n samples for a voice. Both evaluators first resolve a source's connected inputs
 * recursively into one set of parameters, then choose the formula by the source's kind. A
 * note-dependent source gives 0 at song level, while the per-voice evaluator reports by its return
 * value whether it wrote anything. The recursion has no depth limit, so a graph has to pass the
 * acyclic check at the end before it is evaluated. The store, read and compare functions work on a
 * single source's own fields and follow no connections.
 */
#include "rack_api/ModulationSource.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    constexpr double halfPi = 1.5707963267948966192313216916398;
    // Keeps the exponential envelope's logarithms finite when a level is 0.
    constexpr double smallestEnvelopeLevel = 1.0e-6;

    // The resolved settings of one source: a comes from value, b from floor, c from ceil, d from
    // curve, and t is the cleaned time. Inputs 0 to 3 replace a to d in that order.
    struct Parameters
    {
        float a, b, c, d, t;
    };

    // An input of kind Unset counts as unconnected, so the stored knob value stays in force.
    bool IsConnected (const ModulationSource* input)
    {
        return input != nullptr && input->kind != ModulationSource::Unset;
    }

    float SanitisedTime (float time)
    {
        // NaN, infinity and subnormal numbers fail isnormal and become 0, as do negative times, so
        // the formulas below start from a finite time of at least 0.
        return std::isnormal (time) ? std::max (0.0f, time) : 0.0f;
    }

    Parameters PrepareSongLevel (const ModulationSource& source, float time)
    {
        // The clamps apply to the stored values only; a value that arrives from a connected input
        // replaces them unclamped.
        Parameters p { std::clamp (source.value, -1.0f, 1.0f), std::clamp (source.floor, 0.0f, 1.0f),
                       std::clamp (source.ceil, 0.0f, 1.0f), 0.0f, SanitisedTime (time) };
        float* replaced[] = { &p.a, &p.b, &p.c };
        // Only three inputs are resolved here and d stays 0, so a formula that needs the curve at
        // song level has to read it from the source.
        for (int i = 0; i < 3; ++i)
            if (IsConnected (source.inputs[i]))
                *replaced[i] = EvaluateModulationSource (source.inputs[i], p.t);
        return p;
    }

    Parameters PrepareForNote (const ModulationSource& source, const SkelmorFrame::Voice* voice, int32_t sampleOffset,
                               float rate, float time)
    {
        // For ADSR the curve field is the envelope's last level, hence 0..1; for the other kinds
        // it is a bend and may be negative.
        Parameters p { std::clamp (source.value, -1.0f, 1.0f), std::clamp (source.floor, 0.0f, 1.0f),
                       std::clamp (source.ceil, 0.0f, 1.0f),
                       source.kind == ModulationSource::ADSR ? std::clamp (source.curve, 0.0f, 1.0f)
                                                            : std::clamp (source.curve, -1.0f, 1.0f),
                       SanitisedTime (time) };
        float* replaced[] = { &p.a, &p.b, &p.c, &p.d };
        for (int i = 0; i < ModulationSource::inputCount; ++i)
        {
            if (! IsConnected (source.inputs[i]))
                continue;
            // Each input is asked for a single sample at the block's start, so its value is held
            // for the whole block. An input that can't deliver gives 0, not the stored knob value.
            float v = 0.0f;
            *replaced[i] = EvaluateModulationSourceForNote (source.inputs[i], voice, &v, 1, sampleOffset, rate, p.t)
                               ? v : 0.0f;
        }
        return p;
    }

    // Bends a 0..2 controller or note value: c > 0 bends the response down, c < 0 up; 2 always maps to 2.
    float ResponseCurve (float v, float c)
    {
        // Near c = 0 the formula approaches 0/0, so the straight line it tends to is returned.
        // Further out, v = 1 gives about 0.54 for c = 0.1 and about 1.46 for c = -0.1.
        if (c == 0.0f || std::abs (c) < 0.001f)
            return v;
        return (float) (2.0 * (std::exp (20.0 * c * v / 2.0) - 1.0) / (std::exp (20.0 * (double) c) - 1.0));
    }

    // Reads the table at two neighbouring speeds and cross-fades them by b: 0 is half speed, 0.5
    // normal, 1 one and a half. With b = 0.75, w is 0.5 and the normal and fast readings count
    // equally. The result is scaled by a and shifted by c, without a clamp.
    float WobbleAt (const ModulationSource& source, const Parameters& p, double x)
    {
        if (source.wobbleTable == nullptr)
            return 0.0f;

        const auto sample = [&] (double speed)
        {
            // x counts samples, and at normal speed the table moves on one entry per 256 of them.
            // The remainder keeps the sign of its dividend, so a negative index is lifted back
            // into the table below.
            const long index = std::lround (speed * x / 256.0) % ModulationSource::wobbleTableLength;
            return source.wobbleTable[index < 0 ? index + ModulationSource::wobbleTableLength : index];
        };

        const float normal = sample (1.0);
        float m;
        if (p.b > 0.5f)
        {
            const float w = 2.0f * p.b - 1.0f;
            m = (1.0f - w) * normal + w * sample (1.5);
        }
        else
        {
            const float w = 2.0f * p.b;
            m = (1.0f - w) * sample (0.5) + w * normal;
        }
        return p.a * m + p.c;
    }

    float Oscillator (int32_t kind, const Parameters& p)
    {
        // The rate is a whole power of two: a = 0.25 gives 2 to the power 2, four cycles per 16
        // units of time. From 8a = -1.5 downwards the multiplier rounds to 0 and the output rests
        // at b.
        const long multiplier = std::lround (std::pow (2.0, (double) std::lroundf (8.0f * p.a)));
        // Position within a 16-unit cycle, as 0..1: t = 20 gives 0.25.
        const float phase = p.t / 16.0f - std::trunc (p.t / 16.0f);
        float s = 0.0f;
        if (kind == ModulationSource::Sine)
        {
            // The quarter-turn offset starts the sine at its lowest point, so a cycle begins at b.
            s = (float) ((std::sin (twoPi * (double) multiplier * phase - halfPi) + 1.0) / 2.0);
        }
        else if (kind == ModulationSource::Sawtooth)
        {
            // The ramp falls within each cycle: multiplier 4 at phase 0.0625 gives 3.75, so s is
            // 0.75.
            const float ramp = (float) multiplier * (1.0f - phase);
            s = ramp - std::trunc (ramp);
        }
        else
        {
            // Counts half cycles backwards and takes odd ones as high. With multiplier 1, phase
            // 0.25 gives 1 and phase 0.75 gives 0.
            s = (float) ((long) std::trunc (2.0f * (float) multiplier * (1.0f - phase)) % 2);
        }
        return p.b + (p.c - p.b) * s;
    }

    // The linked value is read afresh at each evaluation, and a null link reads as 0. It is
    // limited to 0..1 and doubled to fit the response curve's 0..2 range, so c is reached at f = 1
    // and a full controller goes twice as far from b: b = 0 and c = 0.5 end at 1.
    float ControllerCurve (const ModulationSource& source, const Parameters& p, float curve)
    {
        const float v = source.link != nullptr ? *source.link : 0.0f;
        const float f = ResponseCurve (v < 0.0f ? 0.0f : (v > 1.0f ? 2.0f : 2.0f * v), curve);
        return p.b + (p.c - p.b) * f;
    }

    void Broadcast (float* out, int32_t n, float value)
    {
        // A negative n would put the end before the beginning, so it is treated as 0.
        std::fill (out, out + std::max (n, 0), value);
    }

    // Breakpoints fall on whole samples; a segment of no length jumps straight to its end level.
    void WriteADSR (const Parameters& p, const ModulationSource& source, float* out, int32_t n, int32_t sampleOffset,
                    float rate)
    {
        // The three x fields are points in time from the note's start, not segment lengths.
        const float t1 = (float) std::lroundf (source.x1 * rate) / rate;
        const float t2 = (float) std::lroundf (source.x2 * rate) / rate;
        const float t3 = (float) std::lroundf (source.x3 * rate) / rate;
        const long n1 = std::lround (rate * t1), n2 = std::lround (rate * t2), n3 = std::lround (rate * t3);

        const auto segment = [&] (float from, float to, float start, float end, long pos)
        {
            // A zero or negative length skips the division and gives the end level.
            const float length = rate * (end - start);
            return length > 0.0f ? from + ((float) pos - rate * start) * (to - from) / length : to;
        };

        for (int32_t i = 0; i < n; ++i)
        {
            // Positions count on from sampleOffset, so successive blocks continue one envelope.
            // The tests run in order, so a breakpoint that isn't later than the one before it
            // leaves its segment unreached. Between n1 = 100 and n2 = 300, falling from 1 to 0.5,
            // position 200 gives 0.75.
            const long pos = sampleOffset + i;
            if (pos <= n1)
                out[i] = segment (p.a, p.b, 0.0f, t1, pos);
            else if (pos <= n2)
                out[i] = segment (p.b, p.c, t1, t2, pos);
            else if (pos <= n3)
                out[i] = segment (p.c, p.d, t2, t3, pos);
            else
                out[i] = p.d;
        }
    }

    void WriteExpEnvelope (const Parameters& p, const ModulationSource& source, float* out, int32_t n,
                           int32_t sampleOffset, float rate)
    {
        const float t1 = (float) std::lroundl (source.x1 * rate) / rate;
        const float t2 = (float) std::lroundl (source.x2 * rate) / rate;
        const long n1 = std::lroundl (rate * t1), n2 = std::lroundl (rate * t2);
        // An exponential can't rise from 0, so the start is at least 0.01. It is taken from the
        // stored value, not from a.
        const double start = std::clamp (source.value, 0.01f, 1.0f);
        const double b = std::max ((double) p.b, smallestEnvelopeLevel);
        const double c = std::max ((double) p.c, smallestEnvelopeLevel);
        const double a = std::log (b / start);

        // With equal breakpoints no sample falls between them; this value only avoids the division
        // by zero.
        double k = 10.0;
        if (t1 != t2)
        {
            // The rate that would bring b down to c exactly at t2, with its size kept within
            // 0.01..10. From 1 to 0.1 in a tenth of a second it would be 23; limited to 10, the
            // curve is still near 0.37 when the output steps to c at n2.
            k = std::log (b / c) / (double) (t2 - t1);
            if (std::abs (k) < 0.01)
                k = 0.01;
            else if (std::abs (k) > 10.0)
                k = 10.0;
        }

        for (int32_t i = 0; i < n; ++i)
        {
            const long pos = sampleOffset + i;
            const double s = (double) pos / rate;
            // The attack reaches b exactly at t1, since a is the logarithm of b over the start
            // level. Without an attack time b is written directly, which avoids dividing by 0.
            if (pos <= n1)
                out[i] = t1 > 0.0f ? (float) (start * std::exp (a * s / t1)) : p.b;
            else if (pos >= n2)
                out[i] = p.c;
            else
                out[i] = (float) std::min (1.0, (double) p.b * std::exp (-k * (s - t1)));
        }
    }

    // Scales a voice's property for the response curve, where 2 is full scale. Brightness and
    // pitch need a voice older than 0; otherwise available is false and the returned 0 has no
    // meaning.
    float NoteCurveInput (int32_t kind, const SkelmorFrame::Voice& voice, bool& available)
    {
        available = true;
        switch (kind)
        {
            case ModulationSource::Strike:
                return 2.0f * voice.strike / 127.0f;
            case ModulationSource::Pressure:
                return 2.0f * std::max (1.0f, voice.NewestPressure()) / 127.0f;
            case ModulationSource::Brightness:
            {
                if (voice.age <= 0)
                    break;
                // The average covers no more entries than the voice's age, so a young voice isn't
                // diluted by history it hasn't filled.
                const int32_t count = std::min (voice.age, SkelmorFrame::historyLength - 1);
                float sum = 0.0f;
                for (int32_t i = 0; i < count; ++i)
                    sum += HistoryValue (voice.brightness, voice.brightnessHead, i);
                return 2.0f * sum / (float) count;
            }
            default:
                if (voice.age <= 0)
                    break;
                // Pitch 40 and below gives 0, 72 gives 0.5 and 104 gives 1.
                return std::max (0.0f, voice.NewestPitch() - 40.0f) / 64.0f;
        }
        available = false;
        return 0.0f;
    }
}

float EvaluateModulationSource (const ModulationSource* source, float time)
{
    // Without a voice a note-dependent source has no value, so it gives 0 before its inputs are
    // resolved.
    if (source == nullptr || DependsOnNote (source))
        return 0.0f;

    const auto p = PrepareSongLevel (*source, time);
    switch (source->kind)
    {
        case ModulationSource::Cable:
            return source->target != nullptr ? EvaluateModulationSource (source->target, p.t) : 0.0f;
        case ModulationSource::Scalar:
            return p.a;
        case ModulationSource::Wobble:
            // The fixed 44100 turns time into table position, so the pattern doesn't depend on the
            // output's sample rate.
            return WobbleAt (*source, p, 44100.0 * (double) p.t);
        case ModulationSource::Mux:
            return (p.a + p.b) / 2.0f;
        case ModulationSource::Sine:
        case ModulationSource::Sawtooth:
        case ModulationSource::Square:
            return Oscillator (source->kind, p);
        case ModulationSource::Invert:
            return 1.0f - p.b;
        case ModulationSource::Controller:
        {
            // Clamped like the per-note curve: a stored curve far outside -1..1 would overflow the exponential.
            const float r = ControllerCurve (*source, p, std::clamp (source->curve, -1.0f, 1.0f));
            // Mode 1 turns the response upside down; a mode outside 0..2 gives 0.
            if (source->mode == 0 || source->mode == 2)
                return r;
            return source->mode == 1 ? 1.0f - r : 0.0f;
        }
        default:
            return 0.0f;
    }
}

// On false, nothing has been written and out keeps its old contents, so the caller must supply its
// own fallback.
bool EvaluateModulationSourceForNote (const ModulationSource* source, const SkelmorFrame::Voice* voice, float* out,
                                      int32_t n, int32_t sampleOffset, float rate, float time)
{
    if (source == nullptr)
        return false;
    // The envelopes divide by the rate, so 0 is replaced before the inputs and the source itself
    // use it.
    if (rate == 0.0f)
        rate = 44100.0f;

    const auto p = PrepareForNote (*source, voice, sampleOffset, rate, time);
    switch (source->kind)
    {
        case ModulationSource::Cable:
            // A cable hands the whole block to its target, so an envelope behind it keeps its
            // per-sample shape, unlike one connected to an input.
            return source->target != nullptr
                   && EvaluateModulationSourceForNote (source->target, voice, out, n, sampleOffset, rate, p.t);

        case ModulationSource::Scalar:
        case ModulationSource::Sine:
        case ModulationSource::Sawtooth:
        case ModulationSource::Square:
            // These are computed once at song level and held for the block; only the time is taken
            // from p.
            Broadcast (out, n, EvaluateModulationSource (source, p.t));
            return true;

        case ModulationSource::Strike:
        case ModulationSource::Pressure:
        case ModulationSource::Brightness:
        case ModulationSource::Pitch:
        {
            if (voice == nullptr)
                return false;
            bool available = false;
            const float v = NoteCurveInput (source->kind, *voice, available);
            if (! available)
                return false;
            // The curve can reach 2, so the sum may pass 1: with floor 0 and ceil 1, a strike of
            // 127 gives 2 before the clamp.
            Broadcast (out, n, std::clamp (p.b + (p.c - p.b) * ResponseCurve (v, p.d), 0.0f, 1.0f));
            return true;
        }

        case ModulationSource::NoteCentre:
            if (voice == nullptr)
                return false;
            Broadcast (out, n, 0.5f);
            return true;

        case ModulationSource::Staccato:
            if (voice == nullptr)
                return false;
            Broadcast (out, n, voice->legato ? 0.0f : 1.0f);
            return true;

        case ModulationSource::ADSR:
            WriteADSR (p, *source, out, n, sampleOffset, rate);
            return true;

        case ModulationSource::Wobble:
            // Adding i moves the table position sample by sample through the block.
            for (int32_t i = 0; i < n; ++i)
                out[i] = WobbleAt (*source, p, 44100.0 * (double) p.t + i);
            return true;

        case ModulationSource::Mux:
            Broadcast (out, n, (p.a + p.b) / 2.0f);
            return true;

        case ModulationSource::ExpEnvelope:
        case ModulationSource::AttackEnvelope:
            WriteExpEnvelope (p, *source, out, n, sampleOffset, rate);
            return true;

        case ModulationSource::Invert:
            Broadcast (out, n, 1.0f - p.b);
            return true;

        case ModulationSource::TrailX:
        case ModulationSource::TrailY:
        {
            // Trails give single values only, so they work as another source's input but not for a
            // longer block. A linkNumber below 1 would break the remainder below.
            if (voice == nullptr || n != 1 || source->link == nullptr || source->linkNumber < 1)
                return false;
            // The age steps through the pairs and wraps at linkNumber; the added term keeps
            // negative ages in range, so -1 of 4 gives 3. Pairs lie x then y, so pair 2 is at 4
            // and 5.
            const int32_t j = ((voice->age % source->linkNumber) + source->linkNumber) % source->linkNumber;
            out[0] = source->link[2 * j + (source->kind == ModulationSource::TrailY ? 1 : 0)];
            return true;
        }

        case ModulationSource::Controller:
        {
            // Here the bend is the resolved d, so the fourth input can drive it.
            const float r = ControllerCurve (*source, p, p.d);
            Broadcast (out, n, source->mode == 1 ? 1.0f - r : r);
            return true;
        }

        default:
            return false;
    }
}

ModulationSource NoteDrivenSource (int32_t kind)
{
    ModulationSource source;
    source.kind = kind;
    source.value = 0.5f;
    source.floor = 0.0f;
    // The response reaches 2 at full scale, so a ceil of 0.5 spreads a strike of 0..127 over 0..1.
    source.ceil = 0.5f;
    source.curve = 0.0f;
    return source;
}

bool DependsOnNote (const ModulationSource* source)
{
    if (source == nullptr)
        return false;

    const int32_t kind = source->kind;
    const auto input = [source] (int i) { return DependsOnNote (source->inputs[i]); };

    switch (kind)
    {
        case ModulationSource::Scalar:
            return input (0);
        case ModulationSource::Wobble:
            return input (0) || input (1) || input (2);
        case ModulationSource::Mux:
        case ModulationSource::Sine:
        case ModulationSource::Sawtooth:
        case ModulationSource::Square:
            return input (1) || input (2);
        case ModulationSource::Invert:
            return input (1);
        case ModulationSource::Controller:
        case ModulationSource::Unset:
            return false;
        case ModulationSource::Cable:
            return DependsOnNote (source->target);
        default:
            // Envelopes, note properties and unknown kinds count as note-dependent, so the
            // song-level evaluation gives 0 for them.
            return true;
    }
}

void StoreModulationValue (ModulationSource& source, float v)
{
    // The comparison is false for NaN, so NaN is stored as 0.
    StoreUnclampedModulationValue (source, v > 0.0f ? std::min (v, 1.0f) : 0.0f);
}

void StoreUnclampedModulationValue (ModulationSource& source, float v)
{
    // The field depends on the kind. A controller ignores the store because its value comes from
    // its link; the default case sets value and ceil together, so kinds that read either one
    // follow the knob.
    switch (source.kind)
    {
        case ModulationSource::AttackEnvelope: source.x1 = v; break;
        case ModulationSource::FloorKnob:      source.floor = v; break;
        case ModulationSource::Controller:     break;
        default:                               source.value = v; source.ceil = v; break;
    }
}

float StoredModulationValue (const ModulationSource& source)
{
    switch (source.kind)
    {
        case ModulationSource::AttackEnvelope: return source.x1;
        case ModulationSource::FloorKnob:      return source.floor;
        default:                               return source.value;
    }
}

bool ModulationSourceDiffers (const ModulationSource& current, const ModulationSource& cached)
{
    if (current.kind != cached.kind)
        return true;
    // A controller's knob fields are left out, so only a new link number or mode counts as a
    // change.
    if (current.kind == ModulationSource::Controller)
        return current.linkNumber != cached.linkNumber || current.mode != cached.mode;

    // Written as "not equal" so that a NaN always counts as a change.
    return ! (current.value == cached.value) || ! (current.x1 == cached.x1) || ! (current.floor == cached.floor)
           || ! (current.x2 == cached.x2) || ! (current.ceil == cached.ceil) || ! (current.x3 == cached.x3)
           || ! (current.curve == cached.curve);
}

// The source must not be null, and visited should start empty. Entries stay in the list after
// their branch is done, so a source reached by two paths gives false just as a loop does.
// Searching before descending is what ends the recursion on a loop.
bool CheckSourceAcyclic (const ModulationSource* source, std::vector<const ModulationSource*>& visited)
{
    if (std::find (visited.begin(), visited.end(), source) != visited.end())
        return false;
    visited.push_back (source);

    for (const auto* input : source->inputs)
        if (input != nullptr && ! CheckSourceAcyclic (input, visited))
            return false;

    // The target is followed for cables only, as in the evaluators.
    if (source->kind == ModulationSource::Cable && source->target != nullptr)
        return CheckSourceAcyclic (source->target, visited);
    return true;
}

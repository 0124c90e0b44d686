/*
 * Turns the keys reported by the key tracker into one mono combo organ signal. Create sets up
 * pitches, filters and smoothing rates and must run first, because SetRegistration and KeyEvent
 * divide by its sample rate. SetRegistration only sets targets. In ProcessBlock the tracker calls
 * back KeyEvent, which sets how fast a key's envelope moves; each sample then sums the pulses of
 * the sounding keys into filter inputs, voices them, and applies swell, drive and output
 * filtering.
 */
#include "modules/synths/keyboards/ComboOrganEngine.h"

#include "modules/synths/keyboards/OrganSineTable.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    // C0 to B0.
    constexpr double generatorHz[12] = { 16.35348695106087, 17.31591093709941, 18.359349617310198, 19.442067137201835,
                                         20.610054006353444, 21.821721993697782, 23.125987190299735, 24.49122526595822,
                                         25.96254152663185,  27.499999999999975, 29.130186780781067, 30.878406114338205 };
    // The key's notes at 16′, 8′, 4′ and 2⅔′, as divider entries above the key.
    constexpr int32_t comboFootageOffsets[4] = { 0, 12, 24, 31 };

    // A NaN would pass through clamp and then stay in the smoothed controls for good, so
    // non-finite input becomes 0.
    float ComboFinite01 (float value)
    {
        return std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f;
    }

    // A rational curve close to tanh. It reaches exactly 1 at z = 3 (3 * 36 / 108), and the clamp
    // keeps larger input from climbing past that.
    float ComboSaturate (float z)
    {
        z = std::clamp (z, -3.0f, 3.0f);
        return z * (z * z + 27.0f) / (9.0f * z * z + 27.0f);
    }
}

// The tangent makes the corner land on the wanted frequency in the digital filter. The 0.42 limit
// stays clear of half the rate, where it would blow up: the top octave filter, about 11051 Hz, is
// limited at a rate of 22050.
void ComboOrganEngine::Filter::Set (double hertz, double q, double rate)
{
    g = (float) std::tan (std::numbers::pi * std::min (hertz / rate, 0.42));
    k = (float) (1.0 / q);
    h = 1.0f / ((g + k) * g + 1.0f);
}

// One step of a trapezoidal state-variable filter. h already solves the feedback loop, so bp comes
// straight from the old states; s1 and s2 may only change after lp has used them.
void ComboOrganEngine::Filter::Run (float x)
{
    bp = (g * (x - s2) + s1) * h;
    lp = g * bp + s2;
    hp = x - lp - k * bp;
    s1 = 2.0f * bp - s1;
    s2 = 2.0f * lp - s2;
}

float ComboOrganEngine::Pulse (float phase, float duty, float dt)
{
    auto step = [dt] (float t) {
        if (t < dt)
        {
            const float u = 1.0f - t / dt;
            return -u * u;
        }
        if (t > 1.0f - dt)
        {
            const float u = 1.0f + (t - 1.0f) / dt;
            return u * u;
        }
        return 0.0f;
    };
    float shifted = phase - duty;
    shifted -= std::floor (shifted);
    return 2.0f * ((phase < duty ? 1.0f : 0.0f) - duty) + step (phase) - step (shifted);
}

void ComboOrganEngine::Create (double rate)
{
    sine = OrganSine::Table();
    sampleRate = rate;
    for (int32_t g = 0; g < generatorCount; ++g)
    {
        // A full 32-bit turn is one cycle, so the phase wraps by itself. At 48000 Hz the 27.5 Hz
        // generator advances by 2460658 a sample.
        generators[(size_t) g].increment = (uint32_t) std::llround (generatorHz[g] * 4294967296.0 / rate);
        generators[(size_t) g].phase = 0x3e17a2bdu + (uint32_t) g * 0x9e3779b9u;
    }
    for (int32_t i = 0; i < dividerCount; ++i)
    {
        Divider& divider = dividers[(size_t) i];
        divider.generator = i % 12;
        divider.shift = i / 12;
        // Duties spread from 0.685 to 0.751, and the twelve notes of an octave all differ. Entry
        // 14 (octave 1, semitone 2) gives 13 % 12 = 1, so 0.691.
        divider.duty = 0.685f + 0.006f * (float) ((3 * (i / 12) + 5 * (i % 12)) % 12);
        divider.width = (float) (generators[(size_t) divider.generator].increment * std::ldexp (1.0, divider.shift) / 4294967296.0);
        divider.fraction = (float) (i % 12) / 12.0f;
    }
    for (int32_t l = 0; l < octaveFilters; ++l)
        octaves[(size_t) l].Set (21.584109137299368 * std::ldexp (1.0, l), 0.76, rate);
    oboe.Set (840.0, 1.05, rate);
    trumpet.Set (2420.0, 1.65, rate);
    strings.Set (1380.0, 0.73, rate);
    booster.Set (980.0, 0.66, rate);
    tabFactor = (float) (1.0 - std::exp (-1.0 / (0.0035 * rate)));
    controlFactor = (float) (1.0 - std::exp (-1.0 / (0.014 * rate)));
    outputFactor = (float) (1.0 - std::exp (-2.0 * std::numbers::pi * 6400.0 / rate));
    dcFactor = (float) (1.0 - std::exp (-2.0 * std::numbers::pi * 32.0 / rate));
    detector.Create (rate);
    // Reset comes first so that the default registration is taken over without a glide.
    Reset();
    SetRegistration (ComboRegistration {});
}

// Clears the sound and the key state. Generator and vibrato phases and the sample counter run on,
// and the next registration applies at once.
void ComboOrganEngine::Reset()
{
    tracker.Reset();
    detector.Reset();
    envelopes.fill (0.0f);
    factors.fill (0.0f);
    activeCount = 0;
    for (Filter* filter : { &oboe, &trumpet, &strings, &booster })
        filter->s1 = filter->s2 = 0.0f;
    for (Filter& filter : octaves)
        filter.s1 = filter.s2 = 0.0f;
    previousDrive = 0.0f;
    dc = 0.0f;
    output = 0.0f;
    firstRegistration = 1;
}

void ComboOrganEngine::SetRegistration (const ComboRegistration& registration)
{
    const int32_t tabMask = std::clamp (registration.toneTabs, 0, 511);
    const int32_t footageMask = std::clamp (registration.boosterTabs, 0, 15);
    const bool boosted = registration.booster != 0;
    // Tabs and booster footages exclude each other, so changing the circuit fades one set out
    // while the other fades in. The default mask 100 is 64 + 32 + 4: FLUTE 4′, STRINGS 8′ and
    // FLUTE 8′.
    for (int32_t t = 0; t < tabCount; ++t)
        tabTargets[(size_t) t] = ! boosted && (tabMask >> t & 1) != 0 ? 1.0f : 0.0f;
    for (int32_t f = 0; f < footageCount; ++f)
        footageTargets[(size_t) f] = boosted && (footageMask >> f & 1) != 0 ? 1.0f : 0.0f;

    kneeTarget = ComboFinite01 (registration.knee);
    swellTarget = ComboFinite01 (registration.swell);
    driveTarget = ComboFinite01 (registration.drive);
    click = ComboFinite01 (registration.click);
    tapLevel = (boosted ? footageMask : tabMask) != 0 ? 0.133f * click * click : 0.0f;

    const int32_t vibrato = std::clamp (registration.vibrato, 0, 4);
    vibratoIncrement = (uint32_t) std::llround (4294967296.0 / sampleRate * (vibrato >= 3 ? 6.7 : 4.9));
    depthTarget = vibrato == 0 ? 0.0f : (vibrato == 1 || vibrato == 3 ? 0.0053f : 0.0128f);

    if (firstRegistration != 0)
    {
        tabs = tabTargets;
        footages = footageTargets;
        knee = kneeTarget;
        swell = swellTarget;
        drive = driveTarget;
        depth = depthTarget;
        firstRegistration = 0;
    }
}

// Runs inside the tracker's Update, once the strikes of the block are known. A press settles with
// a time constant from 1.1 ms (full click, hard pick) to 3.7 ms, a release with 2.8 ms; the factor
// stays until the key's next event.
void ComboOrganEngine::KeyEvent (int32_t k, TriggerEvent* claimed)
{
    double tau = 0.0028;
    if (tracker.keys[(size_t) k].held != 0)
    {
        const double u = claimed != nullptr ? std::min (1.55 * claimed->bandPeak / (claimed->level + 0.006), 1.0)
                                            : (double) tracker.strike[(size_t) k];
        tau = 0.0011 + 0.0017 * (1.0 - click) + 0.0009 * (1.0 - u);
    }
    factors[(size_t) k] = (float) (1.0 - std::exp (-1.0 / (tau * sampleRate)));
}

void ComboOrganEngine::ProcessBlock (const KeyboardKeyTracker::Voice* voices, int32_t voiceCount, float* left,
                                     float* right, int32_t count, const StringBuffer* plane, const float* mono)
{
    if (voices == nullptr)
        voiceCount = 0;
    voiceCount = std::clamp (voiceCount, 0, KeyboardKeyTracker::maxVoices);
    count = std::max (count, 0);

    PickAttackDetector::BlockView view;
    detector.BeginBlock (view, plane, mono, count, tapLevel > 0.0f);
    TriggerEventSource* source = view.row != nullptr && view.captureOn != 0 ? &detector.Source() : nullptr;
    // The detector has to begin its block first, since pressed keys claim their picks from it
    // here.
    tracker.Update (voices, voiceCount, source, sampleCounter, detector.Mode() != PickAttackDetector::stringInput, *this);

    activeCount = 0;
    for (int32_t k = 0; k < keyCount; ++k)
    {
        // Released keys keep sounding until their envelope has all but died. The list holds for
        // the whole block because keys change only in Update.
        if (tracker.keys[(size_t) k].held != 0 || envelopes[(size_t) k] > 1e-5f)
            activeKeys[(size_t) activeCount++] = k;
        else
            envelopes[(size_t) k] = 0.0f;
    }

    for (int32_t i = 0; i < count; ++i)
    {
        float tap = 0.0f;
        if (view.row != nullptr)
        {
            TriggerEvent* event = detector.ProcessSample (view, i, sampleCounter);
            // This pick was found after Update had handed out its claims, so it is attached
            // separately while notes are present.
            if (event != nullptr && tracker.entryCount > 0)
                detector.AttachLate (*event, tracker, sampleCounter);
            tap = tapLevel * detector.ReadTap();
        }

        for (int32_t t = 0; t < tabCount; ++t)
            tabs[(size_t) t] += (tabTargets[(size_t) t] - tabs[(size_t) t]) * tabFactor;
        for (int32_t f = 0; f < footageCount; ++f)
            footages[(size_t) f] += (footageTargets[(size_t) f] - footages[(size_t) f]) * tabFactor;
        knee += (kneeTarget - knee) * controlFactor;
        swell += (swellTarget - swell) * controlFactor;
        drive += (driveTarget - drive) * controlFactor;
        depth += (depthTarget - depth) * controlFactor;

        const float w = 1.0f + depth * OrganSine::At (sine, vibratoPhase);
        vibratoPhase += vibratoIncrement;

        const float fluteGains[4] = { 0.85f * (tabs[bass16] + footages[0]), tabs[flute8] + footages[1],
                                      0.78f * (tabs[flute4] + footages[2]), 0.56f * footages[3] };
        std::array<float, octaveFilters + 1> buses {};
        float sums[4] = {};
        for (int32_t a = 0; a < activeCount; ++a)
        {
            const int32_t k = activeKeys[(size_t) a];
            const float target = tracker.keys[(size_t) k].held != 0 ? tracker.keys[(size_t) k].level : 0.0f;
            float& envelope = envelopes[(size_t) k];
            envelope += (target - envelope) * factors[(size_t) k];
            for (int32_t f = 0; f < footageCount; ++f)
            {
                const Divider& divider = dividers[(size_t) (k + comboFootageOffsets[f])];
                const uint32_t phase = generators[(size_t) divider.generator].phase << divider.shift;
                // Dropping eight bits leaves 24, which a float holds exactly. Otherwise a phase
                // near the end of the cycle could round up to 1.
                const float v = Pulse ((float) (phase >> 8) * (1.0f / 16777216.0f), divider.duty, divider.width * w) * envelope;
                const float flute = v * fluteGains[f];
                // Each note is shared between its octave's filter and the next one up, so timbre
                // does not jump at octave borders: semitone 6 feeds both equally.
                buses[(size_t) divider.shift] += flute * (1.0f - divider.fraction);
                buses[(size_t) divider.shift + 1] += flute * divider.fraction;
                sums[f] += v;
            }
        }
        // Generators advance after all keys have read them, and also while no key sounds, so a new
        // key joins a running phase.
        for (Generator& generator : generators)
            generator.phase += (uint32_t) ((double) generator.increment * w);

        float flute = 0.0f;
        for (int32_t l = 0; l < octaveFilters; ++l)
        {
            octaves[(size_t) l].Run (buses[(size_t) l]);
            flute += octaves[(size_t) l].lp;
        }
        float oboeX = tabs[oboe8] * sums[1];
        oboe.Run (oboeX);
        const float oboeOut = 0.24f * oboeX + 0.98f * oboe.k * oboe.bp;
        trumpet.Run (tabs[trumpet8] * sums[1] + 0.51f * tabs[twoThirds] * sums[3]);
        const float trumpetOut = 0.83f * trumpet.lp;
        strings.Run (0.7f * tabs[strings16] * sums[0] + tabs[strings8] * sums[1] + 0.74f * tabs[strings4] * sums[2]);
        const float stringsOut = 0.96f * strings.hp + 0.23f * strings.lp + 0.12f * strings.k * strings.bp;
        booster.Run (0.85f * footages[0] * sums[0] + footages[1] * sums[1] + 0.78f * footages[2] * sums[2]
                     + 0.56f * footages[3] * sums[3]);
        const float boosterOut = 1.32f * knee * (0.65f + 0.35f * knee) * booster.hp;

        float y = 0.173f * (flute + oboeOut + trumpetOut + stringsOut + boosterOut) + tap;
        y *= swell * (1.18f - 0.18f * swell);

        const float z = y * (1.0f + 2.8f * drive * drive);
        // Averaging the saturator at this sample and at the midpoint from the previous one softens
        // the aliasing that drive adds.
        const float middle = (previousDrive + z) * 0.5f;
        previousDrive = z;
        float out = (ComboSaturate (z) + ComboSaturate (middle)) * 0.5f / (1.0f + 0.6f * drive * drive);
        dc += (out - dc) * dcFactor;
        out -= dc;
        output += (out - output) * outputFactor;
        out = std::clamp (output, -1.0f, 1.0f);
        left[i] = out;
        right[i] = out;
        ++sampleCounter;
    }
}

/*
 * Makes organ sound from sine wheels that keep turning all the time; keys only raise or lower
 * their amplitudes. SetRegistration turns knob values into gain targets. ProcessBlock hands the
 * voices to the tracker, and KeyEvent answers each key change by planning when and how fast the
 * nine contacts move. Every eight samples Update follows those plans, sums the contacts per wheel
 * and sets the amplitude ramps for the sample loop, whose sum goes through the chain. Create must
 * run first, since it fills the wheel and key tables.
 */
#include "modules/synths/keyboards/TonewheelEngine.h"

#include "modules/synths/keyboards/OrganSineTable.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double gearRatios[12] = { 85.0 / 104, 71.0 / 82, 67.0 / 73, 35.0 / 36, 69.0 / 67, 12.0 / 11,
                                        37.0 / 32, 49.0 / 40, 48.0 / 37, 11.0 / 8, 67.0 / 46, 54.0 / 35 };
    // Off, then -21 dB to 0 dB in 3 dB steps.
    constexpr float drawbarGains[9] = { 0.0f, 0.08913f, 0.12589f, 0.17783f, 0.25119f,
                                        0.35481f, 0.50119f, 0.70795f, 1.0f };
    // Semitones above the key of each drawbar from 5⅓′ on; 16′ is handled apart.
    constexpr int32_t footageOffsets[9] = { -12, 7, 0, 12, 19, 24, 28, 31, 36 };
    constexpr int32_t fourFoot = 3;
    constexpr int32_t twoThirds = 4;
    constexpr int32_t oneFoot = 8;

    uint32_t WheelMix (uint32_t x)
    {
        const uint32_t y = (x ^ (x >> 15)) * 0x846ca68bu;
        return y ^ (y >> 16);
    }

    uint32_t ContactHash (uint32_t x)
    {
        x ^= x >> 16;
        x *= 0x7feb352du;
        x ^= x >> 15;
        x *= 0x846ca68bu;
        x ^= x >> 16;
        return x;
    }

    double Smoothstep (double x)
    {
        return (3.0 - 2.0 * x) * x * x;
    }

    float Finite01 (float value)
    {
        return std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f;
    }
}

double TonewheelEngine::WheelFrequency (int32_t w)
{
    // Teeth double every twelve wheels up to wheel 83; the last seven wheels have 192 teeth and
    // take ratios 5 to 11. Wheel 45 has 2 << 3 = 16 teeth and ratio 11/8: 16 * 20 * 1.375 = 440
    // Hz.
    const double teeth = w < 84 ? (double) (2 << (w / 12)) : 192.0;
    const double ratio = w < 84 ? gearRatios[w % 12] : gearRatios[w - 79];
    return teeth * 20.0 * ratio;
}

void TonewheelEngine::Create (double rate)
{
    sine = OrganSine::Table();
    sampleRate = rate;
    // The share of the way covered in one Update, which runs every eight samples: a 6 ms time
    // constant, or 0.0274 at 48000 Hz.
    update = 1.0 - std::exp (-8.0 / (0.006 * rate));

    for (int32_t w = 0; w < wheelCount; ++w)
    {
        Tonewheel& wheel = wheels[(size_t) w];
        const double f = WheelFrequency (w);
        const uint32_t seed = 0x7e9e87fdu + (uint32_t) w * 0x7feb352du;
        wheel.increment = (uint32_t) std::llround (f * 4294967296.0 / rate);
        wheel.startPhase = WheelMix (seed - 0x0e4b7110u);
        wheel.level = (float) ((0.97 + 0.045 * WheelMix (seed) / 4294967296.0) / std::sqrt (1.0 + (f / 6100.0) * (f / 6100.0)));
        // Fades the third harmonic out before it reaches half the sample rate and aliases: full up
        // to 0.42 of the rate, gone from 0.48. At 22050 Hz, wheels above 3528 Hz have none.
        const double third = std::clamp ((0.48 * rate - 3.0 * f) / (0.06 * rate), 0.0, 1.0);
        wheel.third = (float) (third * (w < 12 ? 0.105 : 0.012 + 0.011 * WheelMix (seed - 0x2995a6u) / 4294967296.0));
    }

    for (int32_t k = 0; k < keyCount; ++k)
        for (int32_t j = 0; j < contacts; ++j)
        {
            TonewheelKey& key = keys[(size_t) k];
            // On the lowest 24 keys the 16′ contact uses the key's own wheel; an offset of -12
            // would take keys 0 to 11 below wheel 0.
            int32_t n = j == 0 && k < 24 ? k : k + footageOffsets[j];
            // Wheels past the top fold down by whole octaves into 79 to 90. Key 72 on the 1′
            // contact asks for 108; (108 - 90 + 11) / 12 = 2 octaves down gives 84.
            if (n > 90)
                n -= 12 * ((n - 90 + 11) / 12);
            key.wheel[(size_t) j] = n;
            // Five and nine are coprime: the nine contacts close in a permuted order, with a little jitter.
            key.position[(size_t) j] = (float) ((((2 * k + 5 * j) % 9) + 0.34 * ContactHash ((uint32_t) (31 * k + j)) / 4294967296.0) / 9.0);
        }

    detector.Create (rate);
    chain.Create (rate, sine);
    Reset();
    SetRegistration (TonewheelRegistration {});
}

void TonewheelEngine::Reset()
{
    for (Tonewheel& wheel : wheels)
        wheel.amplitude = wheel.amplitudeTarget = wheel.amplitudeStep = wheel.percussion = wheel.percussionTarget
            = wheel.percussionStep = 0.0f;
    for (TonewheelKey& key : keys)
    {
        key.contact.fill (0.0f);
        key.start.fill (0.0f);
        key.close.fill (0.0f);
        key.ramp = 1.0f;
        key.bounce = 0.0f;
        key.level = 0.0f;
        key.active = 0;
        key.settled = 0;
    }
    tracker.Reset();
    detector.Reset();
    chain.Reset();
    envelope = 0.0;
    activeCount = 0;
    countdown = 0;
    // Lets the next SetRegistration copy its gains straight in instead of gliding from the old
    // ones.
    firstRegistration = 1;
}

void TonewheelEngine::SetRegistration (const TonewheelRegistration& registration)
{
    for (int32_t j = 0; j < contacts; ++j)
        gainTarget[(size_t) j] = drawbarGains[std::lround (8.0f * Finite01 (registration.drawbars[(size_t) j]))];

    const int32_t p = std::clamp (registration.percussion, 0, 4);
    const float percussionLevelValue = p == 2 || p == 4 ? 2.0f : 1.05f;
    percussionTarget[0] = p == 1 || p == 2 ? percussionLevelValue : 0.0f;
    percussionTarget[1] = p == 3 || p == 4 ? percussionLevelValue : 0.0f;
    float m = 0.0f;
    if (p != 0)
    {
        // The percussion borrows the 1′ contact.
        gainTarget[oneFoot] = 0.0f;
        // Keeps the click audible with percussion on even when all drawbars are at 0, as
        // clickLevel scales with the larger of the two.
        m = 0.62f;
        if (p == 2 || p == 4)
            for (float& g : gainTarget)
                g *= 0.71f;
    }
    else
        envelope = 0.0;
    percussionOn = p != 0 ? 1 : 0;

    click = Finite01 (registration.click);
    clickLevel = 0.16f * click * click * std::max (m, *std::max_element (gainTarget.begin(), gainTarget.end()));

    const float decay = Finite01 (registration.decay);
    if (decay != lastDecay)
    {
        lastDecay = decay;
        // Applied once per Update, hence the 8. The time constant runs from 0.105 s to 1.145 s; a
        // decay of 0.23 gives about 0.16 s.
        decayFactor = std::exp (-8.0 / ((1.04 * decay * decay + 0.105) * sampleRate));
    }

    chain.SetSettings (registration.scanner, registration.rotary, registration.expression, registration.drive);

    if (firstRegistration != 0)
    {
        gain = gainTarget;
        percussionLevel = percussionTarget;
        firstRegistration = 0;
    }
}

void TonewheelEngine::KeyEvent (int32_t k, TriggerEvent* claimed)
{
    TonewheelKey& key = keys[(size_t) k];
    const bool press = tracker.keys[(size_t) k].held != 0;
    double strike = tracker.strike[(size_t) k];
    double attack = 0.0;
    double release = click;
    if (claimed != nullptr)
    {
        const double s = claimed->bandPeak;
        attack = click * s / (s + 0.024);
        release = (1.0 - 0.82 * attack) * click;
        strike += (std::min (1.55 * s / (claimed->level + 0.006), 1.0) - strike) * attack;
    }

    // Only an idle key, which is silent, may jump to its new level. A key still fading out glides
    // there in Update.
    if (press && key.active == 0)
        key.level = tracker.keys[(size_t) k].level;
    // Travel time of one contact in samples. Without a pick, a press takes 5.5 ms at click 0 and
    // 0.1 ms at click 1.
    key.ramp = (float) (press ? sampleRate * (1e-4 + 0.0054 * (1.0 - release) * (1.0 - release) + 0.0012 * attack)
                              : sampleRate * (3e-4 + 0.004 * (1.0 - click)));
    key.bounce = (float) (release * release);
    // A strike of 1 packs the closing into 0.8 ms, a strike of 0 spreads it over 3.6 ms. Release
    // mirrors the order: a contact at position 0.1 closes at 0.1 of the spread and opens at 0.9,
    // so the last to close opens first.
    const double spread = press ? sampleRate * (0.0008 + 0.0028 * (1.0 - strike)) : sampleRate * 0.0016;
    for (int32_t j = 0; j < contacts; ++j)
    {
        const double position = key.position[(size_t) j];
        key.close[(size_t) j] = (float) ((press ? position : 1.0 - position) * spread);
    }
    // The motion begins at the contacts' present values, so a key struck again while opening
    // doesn't jump.
    key.start = key.contact;
    key.active = 1;
    key.settled = 0;
}

void TonewheelEngine::Update()
{
    for (int32_t j = 0; j < contacts; ++j)
        gain[(size_t) j] += (float) ((gainTarget[(size_t) j] - gain[(size_t) j]) * update);
    for (size_t h = 0; h < percussionLevel.size(); ++h)
        percussionLevel[h] += (float) ((percussionTarget[h] - percussionLevel[h]) * update);

    busA.fill (0.0f);
    busB.fill (0.0f);
    busP.fill (0.0f);
    // Longer than the slowest motion: at strike 0 and click 0 a press needs at most 3.6 + 5.5 =
    // 9.1 ms.
    const double settleTime = 0.014 * sampleRate;
    const double bounceWidth = 0.00032 * sampleRate;
    const double fadeTime = 0.0007 * sampleRate;
    for (int32_t k = 0; k < keyCount; ++k)
    {
        TonewheelKey& key = keys[(size_t) k];
        if (key.active == 0)
            continue;
        const KeyboardKeyTracker::Key& record = tracker.keys[(size_t) k];
        key.level += (float) ((record.level - key.level) * update);
        // The targets set here are reached eight samples from now, hence the 8. The unsigned
        // difference stays right when sampleCounter wraps.
        const double t = (double) (uint32_t) (sampleCounter - record.eventTime + 8u);
        if (t > settleTime)
        {
            key.contact.fill (record.held != 0 ? 1.0f : 0.0f);
            key.active = record.held;
            key.settled = 1;
        }
        else
            for (int32_t j = 0; j < contacts; ++j)
            {
                const double since = t - key.close[(size_t) j];
                const double closing = Smoothstep (std::clamp (since / key.ramp, 0.0, 1.0));
                const double start = key.start[(size_t) j];
                if (record.held != 0)
                {
                    // The bounce weakens the contact from 0.45 to 1.09 ms after it starts closing,
                    // most at 2.4 * 0.32 = 0.77 ms, by up to 52 %.
                    const double dip = 1.0 - 0.52 * key.bounce * std::max (0.0, 1.0 - std::abs (since / bounceWidth - 2.4));
                    const double old = start * (1.0 - Smoothstep (std::clamp (t / fadeTime, 0.0, 1.0)));
                    key.contact[(size_t) j] = (float) ((1.0 - old) * closing * dip + old);
                }
                else
                    key.contact[(size_t) j] = (float) (start * (1.0 - closing));
            }

        for (int32_t j = 0; j < contacts; ++j)
            busA[(size_t) key.wheel[(size_t) j]] += gain[(size_t) j] * key.contact[(size_t) j] * key.level;
        // Percussion follows the contact and not the drawbar gain, so it sounds even with the 4′
        // or 2⅔′ drawbar at 0.
        busP[(size_t) key.wheel[fourFoot]] += (float) (percussionLevel[0] * envelope * key.contact[fourFoot] * key.level);
        busP[(size_t) key.wheel[twoThirds]] += (float) (percussionLevel[1] * envelope * key.contact[twoThirds] * key.level);
    }

    envelope *= decayFactor;
    if (envelope < 1e-7)
        envelope = 0.0;

    for (int32_t w = 0; w < wheelCount; ++w)
    {
        const float a = busA[(size_t) w];
        if (a <= 1e-7f)
            continue;
        // A wheel driven by several keys gives a little less than their sum.
        const float compressed = a / (1.0f + 0.068f * a);
        busB[(size_t) w] += compressed;
        // Leakage is read from busA and added to busB, so it doesn't leak on a second time. Wheel
        // 10 gives 0.28 % to wheel 58; wheels 43 to 47 have no partner, as theirs would be 91 to
        // 95.
        const int32_t partner = w < 48 ? w + 48 : w - 48;
        if (partner <= 90)
            busB[(size_t) partner] += 0.0028f * compressed;
    }

    activeCount = 0;
    for (int32_t w = 0; w < wheelCount; ++w)
    {
        Tonewheel& wheel = wheels[(size_t) w];
        const float amplitudeTarget = wheel.level * busB[(size_t) w];
        const float percussionTargetValue = wheel.level * busP[(size_t) w] / (1.0f + 0.068f * busP[(size_t) w]);
        const float amplitudePrevious = wheel.amplitudeTarget;
        const float percussionPrevious = wheel.percussionTarget;
        wheel.amplitude = amplitudePrevious;
        wheel.percussion = percussionPrevious;
        wheel.amplitudeTarget = amplitudeTarget;
        wheel.percussionTarget = percussionTargetValue;
        // One eighth, to match the countdown of 8. Each ramp restarts from the exact former
        // target, so rounding in the per-sample additions can't build up.
        wheel.amplitudeStep = (amplitudeTarget - amplitudePrevious) * 0.125f;
        wheel.percussionStep = (percussionTargetValue - percussionPrevious) * 0.125f;
        // A wheel that was sounding stays listed while its target is zero, so it ramps down
        // instead of being cut off.
        if (amplitudePrevious != 0.0f || amplitudeTarget != 0.0f || percussionPrevious != 0.0f || percussionTargetValue != 0.0f)
            activeWheels[(size_t) activeCount++] = w;
    }
    countdown = 8;
}

void TonewheelEngine::ProcessBlock (const KeyboardKeyTracker::Voice* voices, int32_t voiceCount,
                                    const StringBuffer* plane, const float* mono, float* left, float* right,
                                    int32_t count)
{
    if (voices == nullptr)
        voiceCount = 0;
    voiceCount = std::clamp (voiceCount, 0, KeyboardKeyTracker::maxVoices);
    count = std::max (count, 0);

    PickAttackDetector::BlockView view;
    detector.BeginBlock (view, plane, mono, count, clickLevel > 0.0f);
    TriggerEventSource* source = view.row != nullptr && view.captureOn != 0 ? &detector.Source() : nullptr;

    // Single trigger: only notes that follow neither sounding notes nor a slur restart the percussion.
    bool restart = voiceCount > 0 && percussionOn != 0;
    for (int32_t v = 0; v < voiceCount && restart; ++v)
    {
        // The tracker still describes the previous block here, so this test has to come before
        // tracker.Update. A note added to a held one finds the held note's id among the entries
        // and leaves the envelope alone.
        if (voices[v].legato == 1 && tracker.hadVoices != 0)
            restart = false;
        for (int32_t e = 0; e < tracker.entryCount && restart; ++e)
            if (tracker.entries[(size_t) e].noteId == voices[v].noteId)
                restart = false;
    }

    tracker.Update (voices, voiceCount, source, sampleCounter, detector.Mode() != PickAttackDetector::stringInput, *this);
    if (restart)
        envelope = 1.0;

    for (int32_t i = 0; i < count; ++i)
    {
        float tap = 0.0f;
        if (view.row != nullptr)
        {
            TriggerEvent* event = detector.ProcessSample (view, i, sampleCounter);
            if (event != nullptr && tracker.entryCount > 0)
            {
                const int32_t k = detector.AttachLate (*event, tracker, sampleCounter);
                if (k >= 0)
                {
                    const double s = event->bandPeak;
                    // A pick matched this late leaves the ramp and closing times from KeyEvent as
                    // they are and only reduces the bounce, to a fifth at the least.
                    keys[(size_t) k].bounce *= (float) (1.0 - 0.8 * click * s / (s + 0.024));
                }
            }
            tap = clickLevel * detector.ReadTap();
        }

        // The countdown carries over between blocks, so the update rhythm doesn't depend on the
        // block size.
        if (countdown == 0)
            Update();
        --countdown;

        double main = 0.0, percussion = 0.0;
        for (int32_t a = 0; a < activeCount; ++a)
        {
            Tonewheel& wheel = wheels[(size_t) activeWheels[(size_t) a]];
            // The phase comes from the sample counter and not from a running sum, so a silent
            // wheel costs nothing and still rejoins in step. A full turn is 2^32, which keeps this
            // right when the counter wraps.
            const uint32_t phase = wheel.startPhase + wheel.increment * sampleCounter;
            const double tone = OrganSine::At (sine, phase) + wheel.third * OrganSine::At (sine, 3u * phase);
            wheel.amplitude += wheel.amplitudeStep;
            wheel.percussion += wheel.percussionStep;
            main += tone * wheel.amplitude;
            percussion += tone * wheel.percussion;
        }
        chain.Process (main * 0.158 + tap, percussion * 0.158, left[i], right[i]);
        ++sampleCounter;
    }
}

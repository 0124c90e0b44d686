/*
 * Render works in chunks of up to 32 samples: it smooths the shared controls, moves each key's
 * head, and mixes the tracks of sounding keys into the output. Within a block, key events come
 * first, then EngageHeldKeys, then Render, because an event only releases a key and the engaging
 * step starts it again. A key has two positions: head is the mechanical one and rewinds, while
 * playback keeps running forward so a release tail isn't heard backwards.
 */
#include "modules/synths/keyboards/TapeEngine.h"

#include "modules/synths/keyboards/TapeTrackPlayback.h"

#include <algorithm>
#include <cmath>

TapeEngine::TapeEngine (double rate) : sampleRate (rate)
{
    for (int32_t k = 0; k < keyCount; ++k)
        for (int32_t j = 0; j < 3; ++j)
            SetUpTapeTrack (keys[(size_t) k].tracks[(size_t) j], j, firstKey + k, rate);
    attackCoef = 1.0 - std::exp (-1.0 / (0.0025 * rate));
    releaseCoef = 1.0 - std::exp (-1.0 / (0.0045 * rate));
}

// Clearing running makes the next render clear the track filters. The rewind fields can stay,
// because they are read only while a released key's head is above zero.
void TapeEngine::Reset()
{
    for (TapeKey& key : keys)
    {
        key.running.fill (0);
        key.held = 0;
        key.head = key.playback = key.gain = key.lastOutput = key.declickValue = key.declickAmount = 0.0;
    }
    sag = 0.0;
    time = 0.0;
    sweep = sweepTarget;
    speed = speedTarget;
    started = false;
}

void TapeEngine::SetControls (float sweepValue, float speedValue, float wowValue)
{
    if (std::isfinite (sweepValue))
    {
        // Sweep 0.5 gives 1.0, the middle track alone. Before the first Render the smoothed value
        // jumps to the target, so playing doesn't open with a glide.
        sweepTarget = std::clamp (2.0 * sweepValue, 0.0, 2.0);
        if (! started)
            sweep = sweepTarget;
    }
    if (std::isfinite (speedValue))
    {
        // Values 0, 0.5 and 1 give half, normal and double speed.
        speedTarget = std::clamp (std::exp2 (2.0 * speedValue - 1.0), 0.5, 2.0);
        if (! started)
            speed = speedTarget;
    }
    if (std::isfinite (wowValue))
        wow = std::clamp ((double) wowValue, 0.0, 1.0);
}

void TapeEngine::OnKeyEvent (int32_t midiKey)
{
    if (midiKey < firstKey || midiKey >= firstKey + keyCount)
        return;
    TapeKey& key = keys[(size_t) (midiKey - firstKey)];
    if (key.held == 0)
        return;
    // A press or re-strike releases an engaged key first; EngageHeldKeys engages it again in the same block, so the
    // envelope restarts while the tape keeps its position.
    key.held = 0;
    key.rewindStart = time;
    key.rewindFrom = key.head;
    // Rewinding from 2 seconds takes 0.049 + 0.25 * 0.5 = 0.174 seconds, from the full 8 about
    // 0.299.
    key.rewindTime = 0.049 + 0.25 * std::sqrt (key.head / tapeLength);
    key.playback = key.head;
}

void TapeEngine::EngageHeldKeys (const std::array<KeyboardKeyTracker::Key, KeyboardKeyTracker::keyCount>& trackerKeys)
{
    for (int32_t k = 0; k < keyCount; ++k)
    {
        const KeyboardKeyTracker::Key& pressed = trackerKeys[(size_t) (firstKey + k - KeyboardKeyTracker::firstKey)];
        if (pressed.held == 0)
            continue;
        TapeKey& key = keys[(size_t) k];
        key.target = std::isfinite (pressed.level) ? std::clamp ((double) pressed.level, 0.0, 1.0) : 0.0;
        if (key.held != 0)
            continue;
        key.held = 1;
        // Has to read gain and lastOutput before the gain is zeroed: the old output value then
        // fades out under the new attack instead of stopping with a click.
        key.declickValue = key.gain > 1e-05 ? key.lastOutput : 0.0;
        key.declickAmount = key.declickValue != 0.0 ? 1.0 : 0.0;
        key.gain = 0.0;
        key.playback = key.head;
        key.running.fill (0);
        sag = std::min (sag + 1.2, 12.0);
    }
}

double TapeEngine::WowAndFlutter (double t)
{
    // Sine waves at 0.68, 1.51, 8.65 and 16.37 Hz, together at most 4.71 cents either way.
    return 2.7 * std::sin (4.272566008882119 * t + 0.31) + 1.25 * std::sin (9.487609813841175 * t + 0.93)
           + 0.48 * std::sin (54.34955290710342 * t) + 0.28 * std::sin (102.85574347852983 * t + 0.42);
}

void TapeEngine::Render (float* out, int32_t n)
{
    if (out == nullptr || n <= 0)
        return;
    started = true;
    const double declickStep = 1.0 / (0.003 * sampleRate);
    for (int32_t offset = 0; offset < n; offset += chunkSize)
    {
        const int32_t m = std::min (chunkSize, n - offset);
        float* chunk = out + offset;
        const double t = m / sampleRate;
        ++chunks;

        const double speedOld = speed;
        // The exponential uses the chunk's real length, so a short last chunk moves the smoothing
        // by the right amount.
        speed = speedTarget + (speed - speedTarget) * std::exp (-t / 0.072);
        sag *= std::exp (-t / 0.13);
        const double sweepOld = sweep;
        sweep = sweepTarget + (sweep - sweepTarget) * std::exp (-t / 0.014);

        std::array<double, 3> weightFrom {}, weightStep {};
        std::array<bool, 3> rendered {};
        for (size_t j = 0; j < 3; ++j)
        {
            // The weights are triangles around 0, 1 and 2: sweep 1.25 gives 0, 0.75 and 0.25.
            const auto weight = [j] (double x) { return std::max (0.0, 1.0 - std::abs (x - (double) j)); };
            weightFrom[j] = weight (sweepOld);
            weightStep[j] = (weight (sweep) - weightFrom[j]) / m;
            rendered[j] = weightFrom[j] > 1e-06 || weight (sweep) > 1e-06;
        }

        const double cents = (WowAndFlutter (time + t / 2.0) - sag) * wow;
        // Seconds of tape per output sample, taken from the mean speed and the wow at the chunk's
        // middle.
        const double r = std::exp2 (cents / 1200.0) * (speedOld + speed) / 2.0 / sampleRate;

        for (TapeKey& key : keys)
        {
            if (key.held != 0)
                key.head = std::min (key.head + m * r, tapeLength);
            else if (key.head > 0.0)
            {
                // y falls from 1 to 0 and is squared, so halfway through the rewind a quarter of
                // the distance is left.
                const double x = (time + t - key.rewindStart) / key.rewindTime;
                const double y = x < 0.0 ? 1.0 : 1.0 - std::min (1.0, x);
                key.head = key.rewindFrom * y * y;
            }
            // Comes after the head update so that a silent key still rewinds.
            if (key.held == 0 && key.gain < 1e-05 && key.declickAmount < 1e-05)
            {
                key.gain = 0.0;
                key.lastOutput = 0.0;
                continue;
            }

            const double p0 = key.playback;
            key.playback = std::min (p0 + m * r, tapeLength);
            std::fill_n (sum.begin(), m, 0.0);
            if (p0 < tapeLength)
                for (size_t j = 0; j < 3; ++j)
                {
                    TapeTrack& track = key.tracks[j];
                    if (! rendered[j])
                    {
                        // A track left out of a chunk has stale filter states, so it is marked to
                        // be cleared when it returns.
                        key.running[j] = 0;
                        continue;
                    }
                    if (key.running[j] == 0)
                        track.ClearStates();
                    RenderTapeTrack (track, p0, r, m, trackBuffer.data());
                    ++trackRenders[j];
                    for (int32_t i = 0; i < m; ++i)
                        sum[(size_t) i] += (weightFrom[j] + i * weightStep[j]) * trackBuffer[(size_t) i];
                    key.running[j] = 1;
                }

            double s = 0.0;
            for (int32_t i = 0; i < m; ++i)
            {
                key.gain += key.held != 0 ? (key.target - key.gain) * attackCoef : -releaseCoef * key.gain;
                // Fades the last 13 milliseconds of tape: with 0.0065 seconds left the factor is
                // 0.5.
                const double runout = std::clamp (((tapeLength - p0) - i * r) / 0.013, 0.0, 1.0);
                s = runout * key.gain * sum[(size_t) i] + key.declickAmount * key.declickValue;
                key.declickAmount = std::max (0.0, key.declickAmount - declickStep);
                chunk[i] += (float) (0.32 * s);
            }
            key.lastOutput = s;
        }

        for (int32_t i = 0; i < m; ++i)
        {
            // The limiter also acts on what was already in out. A sample of 1.0 becomes 0.87, and
            // louder ones approach 1.0.
            const float a = std::abs (chunk[i]) - 0.74f;
            if (a > 0.0f)
                chunk[i] = std::copysign (0.74f + 0.26f * a / (a + 0.26f), chunk[i]);
        }
        time += t;
    }
}

float TapeEngine::Meter() const
{
    double furthest = 0.0;
    for (const TapeKey& key : keys)
        furthest = std::max (furthest, key.head);
    return (float) (furthest / tapeLength);
}

/*
 * Each sample is summed from the mix and the string parts, narrowed to a band, and compared with
 * fast and slow peak followers; a sudden rise above them becomes an event in the source's ring.
 * BeginBlock must run once per block before ProcessSample, which must see the columns in order,
 * because filters and followers carry over. ReadTap follows ProcessSample once per sample: it uses
 * the tapLow just computed and moves the claims forward. AttachLate joins a fresh event to a key
 * struck slightly earlier.
 */
#include "modules/synths/keyboards/PickAttackDetector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    // Non-finite input becomes silence, since a single NaN would otherwise stay in the recursive
    // filters and followers.
    float ReadInput (float value)
    {
        return std::isfinite (value) ? std::clamp (value, -4.0f, 4.0f) : 0.0f;
    }

    float PickOnePole (double hertz, double sampleRate)
    {
        return (float) (1.0 - std::exp (-2.0 * std::numbers::pi * hertz / sampleRate));
    }

    // Keeps the larger of the decayed peak and the new value, and lets the slow follower trail it.
    void Follow (float& fast, float& slow, float value, float decay, float smoothing)
    {
        fast = std::max (fast * decay, value);
        slow += (fast - slow) * smoothing;
    }
}

// Times become whole samples by truncation: at 44100 the capture is 264 samples, the hold-off 970
// and the minimum gap 396. The coefficients depend on the rate, so this has to run before any
// block.
void PickAttackDetector::Create (double rate)
{
    sampleRate = rate;
    c690 = PickOnePole (690.0, rate);
    c4400 = PickOnePole (4400.0, rate);
    c1500 = PickOnePole (1500.0, rate);
    c16ms = (float) (1.0 - std::exp (-1.0 / (0.016 * rate)));
    decayFast = (float) std::exp (-1.0 / (0.0038 * rate));
    tapDecay = (float) std::exp (-1.0 / (0.0019 * rate));
    captureLength = (int32_t) (0.006 * rate);
    fadeInLength = (int32_t) (0.00035 * rate);
    fadeOutLength = (int32_t) (0.001 * rate);
    holdOff = (int32_t) (0.022 * rate);
    minimumGap = (int32_t) (0.009 * rate);
    lateWindow = 0.0038 * rate;
    source.maximumAge = (uint32_t) (int32_t) (0.055 * rate);
    source.currentValue = captureLength;
    Reset();
}

void PickAttackDetector::Reset()
{
    Restart();
    tap.fill (0.0f);
    source.head = 0;
    inputMode = noInput;
    holdCount = 0;
    planePosition = 0;
    lastSample = 0.0f;
}

// Leaves tap, head, holdCount and lastSample alone, so BeginBlock can set a hold-off after it;
// Reset clears those as well.
void PickAttackDetector::Restart()
{
    source.claimCount = 0;
    source.events.fill (TriggerEvent {});
    slots.fill (Slot {});
    low1 = low2 = band = 0.0f;
    peak = peakSlow = slopePeak = slopeSlow = levelPeak = levelSlow = 0.0f;
    tapGain = tapSmooth = tapLow = 0.0f;
    captureRemaining = 0;
    armed = 1;
    gap = 0;
}

void PickAttackDetector::BeginBlock (BlockView& view, const StringBuffer* plane, const float* mono, int32_t length,
                                     bool captureOn)
{
    view = BlockView {};
    const bool usePlane = plane != nullptr && plane->rate == sampleRate && plane->count == length
                          && plane->count <= StringBuffer::maxSamples;
    int32_t mode = usePlane ? stringInput : (mono != nullptr ? monoInput : noInput);
    if (length < 1)
        mode = noInput;
    if (inputMode == noInput && mode == noInput)
        return;
    // A 64-sample plane at position 1000 makes 1064 the only position that continues it. Anything
    // else would put a jump into the filters that looks like a pick.
    if (mode != inputMode || (mode == stringInput && plane->position != planePosition))
    {
        // Swapping between two live inputs also starts a full hold-off, because the freshly
        // cleared followers would take the new signal's level for an attack.
        const bool bothRunning = inputMode != noInput && mode != noInput;
        Restart();
        if (bothRunning)
            holdCount = holdOff;
    }
    inputMode = mode;
    if (mode == noInput)
        return;

    view.captureOn = captureOn ? 1 : 0;
    if (! captureOn)
    {
        source.claimCount = 0;
        captureRemaining = 0;
        for (TriggerEvent& event : source.events)
            event.state = TriggerEvent::inactive;
    }

    view.row = mode == stringInput ? plane->mix : mono;
    view.previous = lastSample;
    lastSample = ReadInput (view.row[length - 1]);

    if (mode != stringInput)
        return;
    planePosition = plane->position + (uint64_t) length;
    // Slots are rebuilt in this block's part order and matched by note, so a note keeps its last
    // sample even if it moves to another record; notes that are gone drop out.
    std::array<Slot, maxParts> rebuilt {};
    for (const StringBuffer::StringRecord& record : plane->strings)
    {
        if (record.id == 0 || record.count < 1 || record.count > length || view.partCount >= maxParts)
            continue;
        Part& part = view.parts[(size_t) view.partCount];
        part.entries = record.entries;
        part.count = (int32_t) record.count;
        part.noteId = (int64_t) record.id;
        part.age = record.age;
        part.flag = record.reserved;
        for (const Slot& slot : slots)
            if (slot.noteId == part.noteId)
            {
                part.previous = slot.last;
                break;
            }
        // A part that stops before the block's end is silent at the boundary, so its remembered
        // sample is zero.
        rebuilt[(size_t) view.partCount] = { part.noteId, part.count == length ? ReadInput (record.entries[length - 1].sample) : 0.0f };
        ++view.partCount;
    }
    slots = rebuilt;
}

TriggerEvent* PickAttackDetector::ProcessSample (const BlockView& view, int32_t column, uint32_t now)
{
    tapLow = 0.0f;
    if (view.row == nullptr)
        return nullptr;

    float x = ReadInput (view.row[column]);
    for (int32_t i = 0; i < view.partCount; ++i)
        if (view.parts[(size_t) i].count > column)
            x += ReadInput (view.parts[(size_t) i].entries[column].sample);

    // Two 690 Hz high-pass stages followed by a 4400 Hz low-pass leave the band where the attack
    // is measured.
    low1 += (x - low1) * c690;
    const float u = x - low1;
    low2 += (u - low2) * c690;
    const float previousBand = band;
    band += (u - low2 - band) * c4400;
    const float a = std::abs (band);
    const float d = std::abs (band - previousBand);
    const float ax = std::abs (x);

    Follow (peak, peakSlow, a, decayFast, c16ms);
    Follow (slopePeak, slopeSlow, d, decayFast, c16ms);
    Follow (levelPeak, levelSlow, ax, decayFast, c16ms);

    // Re-arming needs the peak to sink back near its slow follower, so one ringing attack can't
    // fire repeatedly.
    if (peak < 1.32f * peakSlow + 0.0008f)
        armed = 1;

    bool free = true;
    if (holdCount > 0 && --holdCount > 0)
    {
        free = false;
        // A level that collapses during the hold-off marks a gap, which lets the next attack
        // through early.
        if (levelPeak < 0.12f * levelSlow + 0.0009f)
            gap = 1;
    }

    const bool transient = d > 1.6f * slopeSlow + 0.0008f || (ax > 3.4f * levelSlow + 0.009f && d > 1.55f * slopeSlow + 0.0005f);
    TriggerEvent& newest = source.events[source.head % TriggerEventSource::eventCount];
    const bool spaced = free || now - newest.time >= (uint32_t) minimumGap;

    TriggerEvent* result = nullptr;
    if (armed != 0 && spaced && transient && a > 1.75f * peakSlow + 0.0023f)
    {
        const float rowPrevious = column > 0 ? ReadInput (view.row[column - 1]) : view.previous;
        const float g = std::abs (ReadInput (view.row[column]) - rowPrevious);
        float best = 0.0f, runnerUp = 0.0f, flagged = 0.0f;
        const Part* strongest = nullptr;
        for (int32_t i = 0; i < view.partCount; ++i)
        {
            const Part& part = view.parts[(size_t) i];
            if (part.count <= column)
                continue;
            const float before = column > 0 ? ReadInput (part.entries[column - 1].sample) : part.previous;
            const float j = std::abs (ReadInput (part.entries[column].sample) - before);
            if (part.flag != 0)
                flagged = std::max (flagged, j);
            else if (strongest == nullptr || j > best)
            {
                runnerUp = strongest != nullptr ? best : runnerUp;
                best = j;
                strongest = &part;
            }
            else
                runnerUp = std::max (runnerUp, j);
        }

        int64_t noteId = 0;
        // The note is tagged only when one string clearly dominates. With best 0.2, runnerUp 0.1
        // and g 0.01, 0.2 beats 0.135 and 0.024 beats 0.01, so even an old note qualifies.
        if (strongest != nullptr && best > 1.35f * std::max (runnerUp, g)
            && (column + strongest->age < holdOff || 0.12f * best > g))
            noteId = strongest->noteId;

        const float m = std::max (best, g);
        // Within the hold-off an event passes only if it belongs to a different known note,
        // follows a gap, or comes late in an extended hold and is clearly stronger than the last
        // one.
        const bool accepted = holdCount == 0 || (noteId != 0 && newest.noteId != 0 && noteId != newest.noteId)
                              || gap != 0
                              || (newest.bandPeak > 0.0f && now - newest.time >= (uint32_t) holdOff
                                  && a > 1.8f * newest.bandPeak && d > 2.4f * slopeSlow + 0.001f);
        if (m > 1e-7f && flagged <= 1.5f * m && accepted)
        {
            source.head = (source.head + 1) % TriggerEventSource::eventCount;
            TriggerEvent& event = source.events[source.head];
            event = { noteId, now, a, ax, view.captureOn != 0 ? TriggerEvent::pending : TriggerEvent::inactive };
            if (view.captureOn != 0)
            {
                captureRemaining = captureLength;
                tapGain = 1.0f;
                tapSmooth = 0.0f;
                result = &event;
            }
            holdCount = holdOff;
            armed = 0;
            gap = 0;
        }
    }

    if (captureRemaining > 0)
    {
        TriggerEvent& event = source.events[source.head % TriggerEventSource::eventCount];
        event.bandPeak = std::max (event.bandPeak, a);
        event.level = std::max (event.level, ax);
        const int32_t i = captureLength - captureRemaining + 1;
        // Neither ramp reaches zero: with a fade-in of 15 samples the first weight is 1/15, and
        // the last captured sample still has one fade-out step.
        const float window = tapGain * std::min ((float) i / (float) std::max (fadeInLength, 1), 1.0f)
                             * std::min ((float) captureRemaining / (float) std::max (fadeOutLength, 1), 1.0f);
        // Dividing by the band's own size evens out loud and soft picks: 0.14 gives 0.5 and 1.4
        // gives about 0.91.
        const float n = band / (0.14f + a);
        tapSmooth += (n - tapSmooth) * c1500;
        // The low part is kept out of the ring and returned live by ReadTap; a claim reading the
        // sample just written adds the rest, giving n * window.
        tapLow = 0.55f * window * tapSmooth;
        tap[now & ringMask] = n * window - tapLow;
        tapGain *= tapDecay;
        if (--captureRemaining == 0)
        {
            // A dull pick holds later detections off for longer.
            const float sharpness = std::min (1.55f * event.bandPeak / (event.level + 0.006f), 1.0f);
            // With bandPeak 0.02 and level 0.304, sharpness is 0.1 and the hold grows by 0.7 * 3 *
            // holdOff; from a sharpness of one third nothing is added.
            holdCount += (int32_t) (std::max (0.0f, 1.0f - 3.0f * sharpness) * 3.0f * (float) holdOff);
        }
    }
    return result;
}

float PickAttackDetector::ReadTap()
{
    float sum = Newest().state != TriggerEvent::inactive ? tapLow : 0.0f;
    for (int32_t i = 0; i < source.claimCount;)
    {
        // A finished claim is replaced by the last one, so i stays put to process the moved claim.
        TriggerEventSource::Claim& claim = source.claims[(size_t) i];
        sum += tap[claim.time & ringMask];
        ++claim.time;
        if (--claim.value <= 0)
            claim = source.claims[(size_t) --source.claimCount];
        else
            ++i;
    }
    return sum;
}

// The newest unclaimed key inside lateWindow wins, and equal ages keep the earlier entry. A tagged
// event accepts just entries of its own note; if one exists but can't take it, the event goes
// inactive. An untagged event that finds no key keeps its state.
int32_t PickAttackDetector::AttachLate (TriggerEvent& event, KeyboardKeyTracker& tracker, uint32_t now)
{
    int32_t chosen = -1;
    uint32_t chosenAge = 0;
    bool matched = false;
    for (int32_t e = 0; e < tracker.entryCount; ++e)
    {
        const KeyboardKeyTracker::Entry& entry = tracker.entries[(size_t) e];
        const KeyboardKeyTracker::Key& key = tracker.keys[(size_t) entry.key];
        if (event.noteId != 0)
        {
            if (entry.noteId != event.noteId)
                continue;
            matched = true;
        }
        else if (key.allowUnassigned == 0)
            continue;
        const uint32_t age = now - key.eventTime;
        if (key.claimed != 0 || (double) age >= lateWindow)
            continue;
        if (chosen < 0 || age < chosenAge)
        {
            chosen = entry.key;
            chosenAge = age;
        }
    }

    if (chosen >= 0)
    {
        event.state = TriggerEvent::claimed;
        source.LogClaim (event.time);
        tracker.keys[(size_t) chosen].claimed = 1;
    }
    else if (matched)
        event.state = TriggerEvent::inactive;
    return chosen;
}

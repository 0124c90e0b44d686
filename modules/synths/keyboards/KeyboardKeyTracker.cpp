/*
 * Matches each block's voices with the entries of the block before and turns the differences into
 * key presses, re-strikes and releases. Update first gathers per-key values from the voices, then
 * walks the keys, lets each changed key claim a trigger event and informs the listener. The new
 * entries replace the old ones only at the end, because releases still look up their note in them.
 */
#include "modules/synths/keyboards/KeyboardKeyTracker.h"

#include <algorithm>
#include <cmath>

void TriggerEventSource::LogClaim (uint32_t time)
{
    if (claimCount < claimCapacity)
        claims[(size_t) claimCount++] = { time, currentValue };
}

TriggerEvent* ClaimTriggerEvent (TriggerEventSource& source, int64_t noteId, bool allowUnassigned, uint32_t now)
{
    TriggerEvent* fallback = nullptr;
    TriggerEvent* chosen = nullptr;
    for (uint32_t step = 0; step < (uint32_t) TriggerEventSource::eventCount && chosen == nullptr; ++step)
    {
        // The unsigned subtraction may pass below zero and still hit the right slot, since
        // eventCount divides 2^32: head 2 and step 3 give slot 7.
        TriggerEvent& event = source.events[(source.head - step) % TriggerEventSource::eventCount];
        if (now - event.time > source.maximumAge)
        {
            event.state = TriggerEvent::inactive;
            continue;
        }
        if (event.state != TriggerEvent::pending)
            continue;
        if (event.noteId == noteId)
            chosen = &event;
        else if (allowUnassigned && event.noteId == 0)
            fallback = &event;
    }
    if (chosen == nullptr)
        chosen = allowUnassigned ? fallback : nullptr;
    if (chosen == nullptr)
        return nullptr;
    chosen->state = TriggerEvent::claimed;
    source.LogClaim (chosen->time);
    return chosen;
}

void KeyboardKeyTracker::Reset()
{
    keys.fill (Key {});
    entries.fill (Entry {});
    entryCount = 0;
    hadVoices = 0;
    down.fill (0);
    continuing.fill (0);
    strike.fill (0.0f);
    level.fill (0.0f);
    keyNote.fill (0);
}

void KeyboardKeyTracker::Update (const Voice* voices, int32_t count, TriggerEventSource* source, uint32_t now,
                                 bool allowUnassigned, Listener& listener)
{
    down.fill (0);
    continuing.fill (0);
    strike.fill (0.0f);
    level.fill (0.0f);
    keyNote.fill (0);

    std::array<Entry, maxVoices> next {};
    int32_t nextCount = 0;
    count = voices != nullptr ? std::clamp (count, 0, maxVoices) : 0;
    for (int32_t v = 0; v < count; ++v)
    {
        const Voice& voice = voices[v];
        const double pitch = voice.pitch;
        // These limits make the rounded key fall within 0 to 72, so it can index the arrays
        // unchecked.
        if (voice.noteId <= 0 || ! std::isfinite (pitch) || pitch < 23.5 || pitch >= 96.5)
            continue;

        int32_t k = (int32_t) std::floor (pitch + 0.5) - firstKey;
        for (int32_t e = 0; e < entryCount; ++e)
        {
            const Entry& entry = entries[(size_t) e];
            // A voice younger than its entry is a new note under a reused id and must not continue
            // the old one.
            if (entry.noteId != voice.noteId || entry.age > voice.age)
                continue;
            // A note on key 60 bent to 60.6 would round to 61 but stays on 60; at 60.7 it moves to
            // 61.
            if (std::abs (pitch - (entry.key + firstKey)) < keepDistance)
            {
                k = entry.key;
                continuing[(size_t) k] = 1;
            }
            else if (entry.key == k)
                continuing[(size_t) k] = 1;
            break;
        }
        // Legato only spares a key that is already held from a re-strike; a key that was up still
        // gets its press event.
        if (voice.legato == 1 && hadVoices != 0)
            continuing[(size_t) k] = 1;

        down[(size_t) k] = 1;
        if (keyNote[(size_t) k] == 0)
            keyNote[(size_t) k] = voice.noteId;
        if (std::isfinite (voice.strike))
            strike[(size_t) k] = std::max (strike[(size_t) k], std::clamp (voice.strike, 0.0f, 1.0f));
        if (std::isfinite (voice.level))
            level[(size_t) k] = std::max (level[(size_t) k], std::clamp (voice.level, 0.0f, 1.0f));
        next[(size_t) nextCount++] = { voice.noteId, voice.age, k };
    }

    for (int32_t k = 0; k < keyCount; ++k)
    {
        Key& key = keys[(size_t) k];
        int32_t noteId = keyNote[(size_t) k];
        if (down[(size_t) k] != 0)
        {
            // The level follows the voices even when the key has no event.
            key.level = level[(size_t) k];
            if (key.held != 0 && continuing[(size_t) k] != 0)
                continue;
        }
        else if (key.held != 0)
        {
            for (int32_t e = 0; e < entryCount && noteId == 0; ++e)
                if (entries[(size_t) e].key == k)
                    noteId = entries[(size_t) e].noteId;
        }
        else
            continue;

        TriggerEvent* claimed = noteId != 0 && source != nullptr
                                  ? ClaimTriggerEvent (*source, noteId, allowUnassigned, now)
                                  : nullptr;
        key.held = down[(size_t) k];
        key.eventTime = now;
        key.claimed = claimed != nullptr ? 1 : 0;
        key.allowUnassigned = allowUnassigned ? 1 : 0;
        listener.KeyEvent (k, claimed);
    }

    entries = next;
    entryCount = nextCount;
    hadVoices = nextCount > 0 ? 1 : 0;
}

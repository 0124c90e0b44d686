/*
 * Builds a frame in which held notes outlast the input's own. Process saves the last output as
 * previous, copies the live voices with their ages recounted, then adds voices through
 * SustainStrings when there is a string plane or SustainNotes when there is none. Both look up
 * held notes in previous, so output must stay intact between blocks. The entries tie string ids to
 * notes, and changed helps decide whether the caller gets output or its own input back.
 * AddNoteRecords reads the finished output, so it belongs after Process.
 */
#include "modules/effects/sustainer/SustainFrameState.h"

#include "modules/effects/sustainer/SustainVeskUnit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace
{
    // Going through uint32_t stops a negative nid from being sign-extended: -1 becomes 4294967295.
    uint64_t IdOf (int32_t nid) { return (uint64_t) (uint32_t) nid; }

    const SkelmorFrame::Voice* FindVoice (const SkelmorFrame& frame, int32_t nid)
    {
        for (int32_t v = 0; v < frame.count; ++v)
            if (frame.voices[v].nid == nid)
                return &frame.voices[v];
        return nullptr;
    }

    bool HoldsKey (const SkelmorFrame& frame, int32_t key)
    {
        for (int32_t v = 0; v < frame.count; ++v)
            if (frame.voices[v].key == key)
                return true;
        return false;
    }

    // A level as a pressure: 200 times its root, the level counted as 0 when not finite and at most 10.
    float PressureOfLevel (double level)
    {
        // A level of 0.25 gives a pressure of 100, and the cap of 10 gives about 632.
        level = std::isfinite (level) ? std::clamp (level, 0.0, 10.0) : 0.0;
        return (float) (std::sqrt (level) * 200.0);
    }

    // A pressure as a level: its square over 200², an infinite one 0, at most 10.
    float LevelOfPressure (float pressure)
    {
        // The inverse of PressureOfLevel above a pressure of 1: 100 gives 0.25. Lower pressures
        // count as 1.
        const double level = std::pow (std::max ((double) pressure, 1.0) / 200.0, 2.0);
        return std::isinf (level) ? 0.0f : (float) std::min (level, 10.0);
    }
}

void SustainStringEntry::Clear()
{
    id = 0;
    expectedAge = 0;
    voice = SkelmorFrame::Voice {};
}

SustainFrameState::SustainFrameState()
{
    Reset();
}

void SustainFrameState::Reset()
{
    output.count = 0;
    for (auto& entry : entries)
        entry.id = 0;
    frozen = hadStrings = false;
}

SkelmorFrame* SustainFrameState::Process (SkelmorFrame& input, const StringBuffer* strings,
                                          const SustainVeskUnit& engine, const SustainSettings& settings, double decay)
{
    // Must come before output is overwritten, since ages and held notes are taken from this copy.
    previous = output;
    // True for just the one block in which the string plane has gone; unfreezing likewise marks
    // the first block after a freeze.
    const bool noStrings = strings == nullptr && hadStrings;
    hadStrings = strings != nullptr;
    const bool freezing = settings.enable && settings.freeze;
    const bool unfreezing = ! freezing && frozen;
    frozen = settings.enable && settings.freeze;

    changed = false;
    bool anyNew = false;
    if (freezing)
    {
        // A freeze starts from an empty frame, and the notes are put back from previous or from
        // the strings. The live input voices are not copied.
        output.count = 0;
        changed = true;
    }
    else
    {
        output.count = std::clamp (input.count, 0, SkelmorFrame::voiceCapacity);
        for (int32_t v = 0; v < output.count; ++v)
        {
            auto& voice = output.voices[v];
            voice = input.voices[v];
            const auto* before = FindVoice (previous, voice.nid);
            // A note known from the last block grows one frame older, stopping at the largest
            // int32_t instead of overflowing; a new one starts at 1.
            const int32_t age = before != nullptr ? std::min (before->age, std::numeric_limits<int32_t>::max() - 1) + 1
                                                  : 1;
            anyNew = anyNew || before == nullptr;
            changed = changed || voice.age != age;
            voice.age = age;
        }
    }

    if (strings != nullptr)
        SustainStrings (input, *strings, engine, settings.enable);
    else
    {
        if (noStrings)
            for (auto& entry : entries)
                entry.Clear();
        SustainNotes (input, settings.enable, unfreezing, noStrings, anyNew, decay);
    }

    // Even when the input is handed back, output has been filled, because the next block compares
    // against it.
    if (! changed && output.count == input.count)
        return &input;
    output.program = input.program;
    output.flags = input.flags;
    output.controllers = input.controllers;
    output.msPerStep = input.msPerStep;
    output.playHead = input.playHead;
    return &output;
}

// Writes at output.count without a check, so callers make sure there is room first.
void SustainFrameState::AppendAdvanced (const SkelmorFrame::Voice& voice, float pressure, float brightnessGain)
{
    auto& next = output.voices[output.count++];
    next = voice;
    PushHistory (next.pitch, next.pitchHead, std::clamp (voice.NewestPitch(), 1.0f, 127.0f));
    PushHistory (next.pressure, next.pressureHead, std::clamp (pressure, 0.0f, 1000.0f));
    PushHistory (next.brightness, next.brightnessHead, voice.NewestBrightness() * brightnessGain);
    next.age = voice.age + 1;
}

void SustainFrameState::SustainStrings (const SkelmorFrame& input, const StringBuffer& strings,
                                        const SustainVeskUnit& engine, bool enable)
{
    const auto n = (uint64_t) std::max<int64_t> (strings.count, 0);
    // Entries of strings that have ended are freed before new strings look for one.
    for (auto& entry : entries)
    {
        if (entry.id == 0)
            continue;
        bool live = false;
        for (const auto& record : strings.strings)
            live = live || (record.id == entry.id && record.count != 0);
        if (! live)
            entry.id = 0;
    }

    int32_t pendingCount = 0;
    for (const auto& record : strings.strings)
    {
        if (record.id == 0 || record.count == 0)
            continue;
        int32_t e = -1;
        for (int32_t k = 0; k < entryCount && e < 0; ++k)
            if (entries[k].id == record.id)
                e = k;
        for (int32_t k = 0; k < entryCount && e < 0; ++k)
            if (entries[k].id == 0)
            {
                e = k;
                entries[k].id = record.id;
                // A nid of 0 means that no note is known for this string yet. When all entries are
                // taken, the string is skipped.
                entries[k].voice.nid = 0;
            }
        if (e < 0)
            continue;
        auto& entry = entries[e];
        // An unexpected age means the string did not simply continue, so the remembered note is
        // dropped. A record of age 1000 in a 256-sample block is expected at 1256 next.
        if (entry.expectedAge != (uint64_t) record.age)
            entry.voice.nid = 0;
        entry.expectedAge = (uint64_t) record.age + n;

        const SkelmorFrame::Voice* played = nullptr;
        for (int32_t v = 0; v < input.count && played == nullptr; ++v)
            if (IdOf (input.voices[v].nid) == record.id)
                played = &input.voices[v];
        // The note is remembered while it is in the input, so that it can be carried on after it
        // leaves.
        if (played != nullptr)
            entry.voice = *played;
        if (! enable)
            continue;

        const uint64_t status = engine.QueryVoice (record.id);
        // A note still in the input is already in output, so only its pressure is raised. A
        // sustain level of 0.25 means 100, which replaces 80 but leaves 120 alone.
        if (played != nullptr && ! frozen)
        {
            const float p = PressureOfLevel (std::bit_cast<float> ((uint32_t) (status >> 32)));
            if (p > std::max (played->NewestPressure(), 1.0f))
                for (int32_t v = 0; v < output.count; ++v)
                    if (output.voices[v].nid == played->nid)
                    {
                        output.voices[v].pressure[output.voices[v].pressureHead] = p;
                        changed = true;
                    }
            continue;
        }

        // A string id in this range can serve as the note's nid; for others 0 is kept and a new
        // number is drawn below.
        const int32_t candidate = record.id >= 1001 && record.id <= 2147483647 ? (int32_t) record.id : 0;
        const int32_t keyId = entry.voice.nid != 0 ? entry.voice.nid : candidate;
        const SkelmorFrame::Voice* before = keyId != 0 ? FindVoice (previous, keyId) : nullptr;
        // A fading string can carry on a note of the last output but cannot start one; an active
        // or ready string can do both.
        const bool sustained = (status & 0xff) != 0 || (status & 0xff00) != 0
                               || (before != nullptr && (frozen || (status & 0x10000) != 0));
        if (! sustained || output.count > SkelmorFrame::admissionLimit)
            continue;
        if (entry.voice.nid == 0 && before != nullptr)
            entry.voice = *before;

        const auto& last = record.entries[record.count - 1];
        const float p = PressureOfLevel (last.amplitude);
        if (entry.voice.nid == 0)
        {
            double k = record.pitch;
            // Converts hertz to a note number: 440 / 6.875 is 64, whose log2 is 6, and 12 * 6 - 3
            // is 69. Without a positive frequency the record's pitch is used.
            if (last.frequency > 0.0f)
                k = last.frequency < 1.0f ? 1.0 : 12.0 * std::log2 (last.frequency / 6.875) - 3.0;
            k = std::clamp (k, 1.0, 127.0);
            // The masks keep a drawn number between 0x10000000 and 0x1fffffff, so it is never 0,
            // even when the counter wraps.
            const int32_t nid = candidate != 0 ? candidate
                                               : (NextNoteId.fetch_add (1) & 0x0fffffff) | 0x10000000;
            auto& voice = entry.voice;
            voice = SkelmorFrame::Voice {};
            voice.age = 1;
            voice.string = -1;
            voice.inputPitch = (float) k;
            voice.nid = nid;
            voice.key = (int32_t) std::lround (k);
            voice.legato = false;
            voice.strike = std::max (p, 1.0f);
            // The history is filled with one value, so the new note has no glide or swell behind
            // it. The heads point at 16, the last slot written.
            for (int32_t i = 1; i <= 16; ++i)
            {
                voice.pitch[i] = (float) k;
                voice.pressure[i] = std::max (p, 1.0f);
                voice.brightness[i] = 0.5f;
            }
            voice.pitchHead = voice.pressureHead = voice.brightnessHead = voice.auxHead = 16;
        }
        // A key held in the input wins over the sustained note, which would otherwise double it.
        if (! frozen && HoldsKey (input, entry.voice.key))
            continue;
        // Notes that were already sounding are appended at once. New ones wait in pending, so they
        // get only the room that is left.
        if (before != nullptr)
        {
            if (output.count <= SkelmorFrame::voiceCapacity - 1)
                AppendAdvanced (*before, p, 1.0f);
        }
        else
            pending[pendingCount++] = { e, p };
    }

    for (int32_t i = 0; i < pendingCount && output.count <= SkelmorFrame::admissionLimit; ++i)
    {
        const auto& voice = entries[pending[i].entry].voice;
        if (HoldsKey (output, voice.key))
            continue;
        AppendAdvanced (voice, pending[i].pressure, 1.0f);
        // AppendAdvanced added one to the stored age, but this note enters the frame now.
        output.voices[output.count - 1].age = 1;
    }
}

void SustainFrameState::SustainNotes (const SkelmorFrame& input, bool enable, bool unfreezing, bool noStrings,
                                      bool anyNew, double decay)
{
    double g = 1.0;
    if (! frozen)
    {
        // Returning here lets the held notes go, as output then has just the input's voices. With
        // a decay of 0 they would never fade, so a new note is what releases them.
        if (! enable || unfreezing || noStrings || (decay == 0.0 && anyNew))
            return;
        // The factor for one frame: a decay of 12 with 5 ms steps gives 10 to the power -0.003,
        // about 0.993.
        g = std::pow (10.0, -decay * input.msPerStep / 20000.0);
    }
    for (int32_t v = 0; v < previous.count && output.count <= SkelmorFrame::admissionLimit; ++v)
    {
        const auto& voice = previous.voices[v];
        if (frozen)
        {
            // When the strings vanish during a freeze, notes that came from them and are not in
            // the input are dropped.
            if (noStrings && FindVoice (input, voice.nid) == nullptr)
                continue;
        }
        else if (FindVoice (input, voice.nid) != nullptr || HoldsKey (input, voice.key))
            continue;
        const double q = std::max ((double) voice.NewestPressure(), 1.0) * g;
        // A decaying note ends once its pressure is down to 1. With g at exactly 1 even the
        // quietest note is held.
        if (g != 1.0 && q <= 1.0)
            continue;
        AppendAdvanced (voice, (float) q, (float) g);
        // AppendAdvanced scales pressure and brightness but copies the harmonics as they are.
        if (g < 1.0)
            for (auto& harmonic : output.voices[output.count - 1].harmonics)
                harmonic.level = (float) (harmonic.level * g);
    }
}

// Runs after FillSustainDisplay, which clears the records and enters the strings first. Notes take
// the empty records in order, and those that find none are left out.
void SustainFrameState::AddNoteRecords (SustainDisplaySnapshot& snapshot, const SkelmorFrame& input) const
{
    for (int32_t v = 0; v < output.count; ++v)
    {
        const auto& voice = output.voices[v];
        const auto* found = FindVoice (input, voice.nid);
        // With string input, held notes missing from the input are not listed here; the string
        // records stand for them.
        if (found == nullptr && (snapshot.state & SustainDisplaySnapshot::stringInput) != 0)
            continue;
        const uint64_t id = IdOf (voice.nid);
        bool shown = false;
        for (const auto& record : snapshot.records)
            shown = shown || (record.id == id && id != 0);
        if (shown)
            continue;
        SustainDisplayRecord* record = nullptr;
        for (auto& r : snapshot.records)
            if (r.id == 0)
            {
                record = &r;
                break;
            }
        if (record == nullptr)
            return;
        record->id = id;
        record->pitch = voice.NewestPitch();
        if (found != nullptr)
        {
            record->inputLevel = LevelOfPressure (found->NewestPressure());
            // A live note outside a freeze shows its input level alone and is not marked as
            // sustaining.
            if (! frozen)
                continue;
        }
        record->sustainLevel = LevelOfPressure (voice.NewestPressure());
        record->flags = SustainDisplayRecord::sustaining;
    }
}

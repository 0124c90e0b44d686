/*
 * Follows the strings of each block with a pool of slots and writes a plane in which captured
 * grains sound on when the strings fade or stop. Process turns the knobs into settings and calls
 * Run, which checks the frame, resets on a jump in position and picks RunFrozen or RunNormal
 * before fading the dry mix. Slots keep their state between blocks, and expectedAge ties a slot to
 * the continuing record of its id. QueryVoice and the stored input frame describe the block just
 * run, so they are read after Process.
 */
#include "modules/effects/sustainer/SustainVeskUnit.h"

#include "modules/amps/VeskUnitFrames.h"
#include "modules/effects/sustainer/SustainerDefaults.h"

#include <algorithm>
#include <bit>
#include <cmath>

SustainSettings ComputeSustainSettings (const float* knobs)
{
    const auto& defaults = SustainerDefaults();
    double k[7];
    // A knob that is NaN or infinite takes its default, so that no such value reaches the powers
    // below.
    for (size_t i = 0; i < 7; ++i)
        k[i] = std::isfinite (knobs[i]) ? std::clamp ((double) knobs[i], 0.0, 1.0) : (double) defaults[i];
    SustainSettings settings;
    settings.enable = k[0] >= 0.5;
    settings.decay = 12.0 * k[1];
    // The powers spread the knob evenly by ratio: capture runs from 20 to 150 and release from 20
    // to 2000 ms, with 200 ms at the middle.
    settings.capture = 20.0 * std::pow (7.5, k[2]);
    settings.release = 20.0 * std::pow (100.0, k[3]);
    // Runs from -60 to -12 dB; the middle of the knob is -36.
    settings.threshold = 48.0 * k[4] - 60.0;
    settings.freeze = k[6] >= 0.5;
    return settings;
}

namespace
{
    void ClearRecord (StringBuffer::StringRecord& record) { record = StringBuffer::StringRecord {}; }

    void CopyFlags (StringBuffer::StringRecord& record, const uint8_t (&flags)[4])
    {
        record.voiced = flags[0];
        record.audible = flags[1];
        record.strong = flags[2];
        record.latch = flags[3];
    }
}

SustainVeskUnit::SustainVeskUnit()
{
    // The per-sample coefficient of a 50 ms one-pole smoother, about 0.000417 at 48000 Hz. expm1
    // keeps precision where 1 - exp (x) would lose it for so small an x.
    levelSmoothing = -std::expm1 (-1.0 / (0.05 * rate));
    ResetState();
}

void SustainVeskUnit::Prepare (int32_t sampleRate)
{
    // Other rates are stored as 0 while rate keeps its last value. Run compares planes with
    // preparedRate, so a 48000 Hz plane is then refused.
    const int32_t accepted = sampleRate == 48000 || sampleRate == 44100 ? sampleRate : 0;
    // Preparing again at the same rate keeps the captured grains.
    if (accepted == preparedRate)
        return;
    preparedRate = accepted;
    if (accepted != 0)
    {
        rate = accepted;
        levelSmoothing = -std::expm1 (-1.0 / (0.05 * rate));
    }
    ResetState();
}

void SustainVeskUnit::ResetState()
{
    for (auto& slot : slots)
        slot.Reset();
    // expectedPosition can stay as it is, since it is not compared until a block has set it again.
    positionKnown = false;
    frozen = false;
    dryGain = 1.0;
}

SustainContext SustainVeskUnit::Context()
{
    return { rate, levelSmoothing, frozen, scratch };
}

const VeskNoteList* SustainVeskUnit::Process (const VeskNoteList* notes, const VeskUnitFrame* input, const float* knobs,
                                              VeskUnitFrame* output)
{
    // With a null input, knobs or output nothing runs and output is not written; the notes pass
    // through either way.
    if (input != nullptr && knobs != nullptr && output != nullptr)
        Run (*input, ComputeSustainSettings (knobs), *output);
    return notes;
}

// Packs one slot's state for the display and the note side: bit 0 active, bit 8 ready, bit 16
// fading, and the level's float bits in the upper half. An unknown id gives 0, the same as a
// silent slot.
uint64_t SustainVeskUnit::QueryVoice (uint64_t id) const
{
    if (id == 0)
        return 0;
    for (const auto& slot : slots)
        if (slot.id == id)
        {
            uint64_t status = slot.active ? 1u : 0u;
            if (slot.hasGrain && slot.armed && ! slot.blocked)
                status |= 1u << 8;
            // A slot that is no longer active but has crossfade left is fading, so bits 0 and 16
            // are never set together.
            if (! slot.active && slot.crossfade > 0.0)
                status |= 1u << 16;
            const auto level = (float) (slot.SustainLevel() * slot.crossfade);
            return status | ((uint64_t) std::bit_cast<uint32_t> (level) << 32);
        }
    return 0;
}

void SustainVeskUnit::Run (const VeskUnitFrame& input, const SustainSettings& settings, VeskUnitFrame& output)
{
    // Cleared first, so that every early return below hands on an empty frame.
    output = {};
    if (input.wholePlane == 0)
    {
        const int32_t c = input.channels;
        // Without a string plane, plain channels pass through when their count is 0, 1, 2 or 6 and
        // none needed is null. The slots are reset because there are no strings to follow.
        bool valid = (c == 0 || c == 1 || c == 2 || c == 6) && input.samples >= 0;
        if (valid && c != 0 && input.samples != 0)
            for (int32_t i = 0; i < c; ++i)
                valid = valid && input.channel[i] != nullptr;
        ResetState();
        if (valid && input.samples <= StringBuffer::maxSamples)
            output = input;
        return;
    }
    const StringBuffer* plane = input.wholePlane == 1 ? input.Plane() : nullptr;
    if (plane == nullptr || plane->count < 0 || plane->count > StringBuffer::maxSamples)
    {
        ResetState();
        return;
    }
    const int64_t n = plane->count;
    if (plane->rate != (double) preparedRate || ! ValidateVeskUnitFrame (*plane))
    {
        ResetState();
        // A plane of the wrong rate or with invalid content is not passed on, but the block keeps
        // its length.
        output.samples = (int32_t) n;
        return;
    }

    // Working on copies lets the slots read the untouched input while the output is written. The
    // caller's frame is later given the address of outputFrame, which the next run overwrites.
    inputFrame = *plane;
    outputFrame = *plane;
    if (n > 0)
    {
        // A jump in position breaks the signal the slots were following. A block at 4800 with 256
        // samples must be followed by one at 5056.
        if (positionKnown && plane->position != expectedPosition)
            ResetState();
        expectedPosition = plane->position + (uint64_t) n;
        positionKnown = true;

        // Steps per sample for a full fade: a release of 200 ms at 48000 Hz is 1/9600, and the
        // fast 10 ms step is 1/480.
        const double releaseStep = 1.0 / (settings.release * 0.001 * rate);
        const double fastStep = 1.0 / (0.01 * rate);
        // Decibels to linear amplitude: -36 gives about 0.0158.
        const double t = std::pow (10.0, settings.threshold / 20.0);
        if (settings.enable && settings.freeze)
            RunFrozen (settings, n, releaseStep, fastStep, t);
        else
            RunNormal (settings, n, releaseStep, fastStep, t);
        ApplyDryGain (n, fastStep);
    }
    output.SetPlane (&outputFrame);
}

void SustainVeskUnit::ApplyDryGain (int64_t n, double fastStep)
{
    // The dry mix fades out during a freeze and back in afterwards, in 10 ms. dryGain is a member
    // so that a fade can run across blocks.
    const double target = frozen ? 0.0 : 1.0;
    for (int64_t k = 0; k < n; ++k)
    {
        // At full gain the mix copied from the input is already right.
        if (target == 1.0 && dryGain == 1.0)
            break;
        outputFrame.mix[k] = (float) (inputFrame.mix[k] * dryGain);
        dryGain += std::clamp (target - dryGain, -fastStep, fastStep);
    }
}

void SustainVeskUnit::RunFrozen (const SustainSettings& settings, int64_t n, double releaseStep, double fastStep,
                                 double t)
{
    // The first frozen block lifts the blocks set by RunNormal, so that those slots can sound
    // again.
    if (! frozen)
        for (auto& slot : slots)
            slot.blocked = false;
    frozen = true;
    // The context carries frozen, so it is built after the flag is set.
    const auto context = Context();
    for (auto& record : outputFrame.strings)
        ClearRecord (record);

    for (auto& slot : slots)
    {
        if (slot.id == 0 || slot.outputChannel > 7)
            continue;
        const StringBuffer::StringRecord* matched = nullptr;
        // The input feeds a held slot only if it is the same note going on: same id, the expected
        // age and a pitch within half a semitone. A string plucked anew does not match.
        for (const auto& record : inputFrame.strings)
            if (record.id == slot.id && record.count > 0 && (uint64_t) record.age == slot.expectedAge
                && std::abs (record.pitch - slot.pitch) < 0.5)
            {
                matched = &record;
                break;
            }
        auto& out = outputFrame.strings[slot.outputChannel];
        out.id = slot.id;
        out.age = (int64_t) slot.expectedAge;
        out.pitch = slot.pitch;
        CopyFlags (out, slot.recordFlags);

        for (int64_t j = 0; j < n; ++j)
        {
            if (! slot.active)
            {
                if (! slot.hasGrain)
                    slot.Capture (context, matched, j, settings.enable, settings.capture, t);
                if (slot.hasGrain)
                {
                    bool start = false;
                    // A slot caught while fading resumes at the loudness it had: gain 0.8 at
                    // crossfade 0.5 becomes gain 0.4 at crossfade 1. Below 1e-5, or -100 dB, it is
                    // not restarted.
                    if (slot.sustaining && slot.crossfade > 0.0)
                    {
                        const double g = slot.crossfade * slot.gain;
                        if (g >= 1e-5)
                        {
                            slot.gain = g;
                            slot.crossfade = 1.0;
                            start = true;
                        }
                    }
                    else
                    {
                        // A slot that was not sustaining starts at the string's present amplitude,
                        // or at its last known level when the string is gone.
                        const double level = matched != nullptr && j < matched->count ? matched->entries[j].amplitude
                                                                                      : slot.lastLevel;
                        if (level >= 1e-5)
                        {
                            slot.gain = level;
                            start = true;
                        }
                    }
                    if (start)
                    {
                        slot.sustaining = slot.active = true;
                        slot.armed = slot.keepGrain = false;
                    }
                }
            }
            // Once the crossfade is complete, the live string is no longer passed in.
            slot.Play (context, slot.crossfade < 1.0 ? matched : nullptr, out, j, settings, releaseStep, fastStep, t);
        }
        // The age runs on through the freeze even without a matching record.
        slot.expectedAge += (uint64_t) n;
        out.reserved = 1;
        // An active slot reports its string as not released. Otherwise the input's flag counts, or
        // 1 when there is no matching input.
        if (matched == nullptr || slot.active)
            out.released = slot.active ? 0 : 1;
        else
            out.released = matched->released;
        // A slot whose record is still empty after the whole block has nothing left to play and is
        // freed.
        if (out.count == 0)
        {
            ClearRecord (out);
            slot.Reset();
        }
    }
}

void SustainVeskUnit::RunNormal (const SustainSettings& settings, int64_t n, double releaseStep, double fastStep,
                                 double t)
{
    // Leaving a freeze stops the slots but keeps their crossfade, so QueryVoice reports those with
    // some left as fading.
    if (frozen)
    {
        for (auto& slot : slots)
            slot.keepGrain = slot.armed = slot.active = false;
        frozen = false;
    }
    const auto context = Context();
    // A grain captured with a shorter time than is now set is dropped, unless it is sustaining or
    // marked to be kept.
    for (auto& slot : slots)
        if (! slot.sustaining && ! slot.keepGrain && slot.hasGrain && slot.grainCaptureTime < settings.capture)
            slot.hasGrain = false;

    constexpr int32_t none = -1;
    std::array<bool, slotCount> used {};
    std::array<int32_t, StringBuffer::stringCount> recordSlot;
    recordSlot.fill (none);
    const auto live = [this] (int32_t i) {
        const auto& record = inputFrame.strings[i];
        return record.id != 0 && record.count != 0;
    };
    // Known strings claim their slots before new ones are served; in a single pass a new string
    // could take the slot of a record further on.
    for (int32_t i = 0; i < StringBuffer::stringCount; ++i)
        if (live (i))
            for (int32_t k = 0; k < slotCount; ++k)
                if (slots[(size_t) k].id == inputFrame.strings[i].id)
                {
                    recordSlot[(size_t) i] = k;
                    used[(size_t) k] = true;
                    break;
                }
    for (int32_t i = 0; i < StringBuffer::stringCount; ++i)
    {
        if (! live (i) || recordSlot[(size_t) i] != none)
            continue;
        int32_t chosen = none;
        for (int32_t k = 0; k < slotCount && chosen == none; ++k)
            if (! used[(size_t) k] && slots[(size_t) k].id == 0)
                chosen = k;
        // With no free slot, the quietest one without a live string is taken over. chosen is then
        // used as an index, so there must be at least as many slots as live records.
        if (chosen == none)
        {
            double quietest = 0.0;
            for (int32_t k = 0; k < slotCount; ++k)
            {
                if (used[(size_t) k])
                    continue;
                const double level = slots[(size_t) k].SustainLevel();
                if (chosen == none || level < quietest)
                {
                    chosen = k;
                    quietest = level;
                }
            }
        }
        auto& slot = slots[(size_t) chosen];
        slot.Reset();
        slot.id = inputFrame.strings[i].id;
        used[(size_t) chosen] = true;
        recordSlot[(size_t) i] = chosen;
    }

    // The slot and input record of each output channel.
    std::array<int32_t, StringBuffer::stringCount> channelSlot;
    channelSlot.fill (none);
    std::array<const StringBuffer::StringRecord*, StringBuffer::stringCount> channelRecord {};
    for (int32_t i = 0; i < StringBuffer::stringCount; ++i)
    {
        if (recordSlot[(size_t) i] == none)
            continue;
        const auto& record = inputFrame.strings[i];
        auto& slot = slots[(size_t) recordSlot[(size_t) i]];
        const auto age = (uint64_t) record.age;
        // An age that does not follow on means a new note on the same string, so the old state
        // goes but the slot stays with its id.
        if (slot.tracking && slot.expectedAge != age)
            slot.ResetKeepingId();
        if (! slot.tracking)
            slot.ageCounter = age;
        slot.tracking = true;
        slot.pitch = record.pitch;
        slot.blockAge = age;
        slot.recordFlags[0] = record.voiced;
        slot.recordFlags[1] = record.audible;
        slot.recordFlags[2] = record.strong;
        slot.recordFlags[3] = record.latch;
        channelSlot[(size_t) i] = recordSlot[(size_t) i];
        channelRecord[(size_t) i] = &record;
    }
    // Slots whose string has gone live on while they have a grain that is fading or, with the
    // effect enabled, ready to start. The rest are freed.
    for (int32_t k = 0; k < slotCount; ++k)
    {
        auto& slot = slots[(size_t) k];
        if (used[(size_t) k] || slot.id == 0)
            continue;
        if (! (slot.hasGrain && (slot.crossfade != 0.0 || (settings.enable && slot.armed))))
        {
            slot.Reset();
            continue;
        }
        int32_t channel = none;
        // The slot's last output channel is tried first, so that a held string does not hop
        // between channels.
        if (slot.outputChannel <= 7 && channelSlot[slot.outputChannel] == none)
            channel = (int32_t) slot.outputChannel;
        for (int32_t c = 0; c < StringBuffer::stringCount && channel == none; ++c)
            if (channelSlot[(size_t) c] == none)
                channel = c;
        if (channel == none)
        {
            slot.Reset();
            continue;
        }
        channelSlot[(size_t) channel] = k;
        // With no record to read an age from, the slot goes on from the age it expected.
        slot.blockAge = slot.expectedAge;
    }

    for (int32_t c = 0; c < StringBuffer::stringCount; ++c)
    {
        if (channelSlot[(size_t) c] == none)
            continue;
        const auto& slot = slots[(size_t) channelSlot[(size_t) c]];
        auto& out = outputFrame.strings[c];
        // outputFrame began as a copy of the input, so the old samples must go before the slots
        // play into it.
        ClearRecord (out);
        out.id = slot.id;
        out.age = (int64_t) slot.blockAge;
        out.pitch = slot.pitch;
        CopyFlags (out, slot.recordFlags);
    }

    // A quarter of a second in samples, 12000 at 48000 Hz.
    const auto blockDistance = (uint64_t) (0.25 * rate);
    for (int64_t j = 0; j < n; ++j)
    {
        // All slots capture before any plays, so that a note triggered at this sample silences the
        // older ones from the same sample on.
        bool anyTriggered = false;
        uint64_t youngest = 0;
        for (int32_t c = 0; c < StringBuffer::stringCount; ++c)
        {
            if (channelSlot[(size_t) c] == none)
                continue;
            auto& slot = slots[(size_t) channelSlot[(size_t) c]];
            if (slot.Capture (context, channelRecord[(size_t) c], j, settings.enable, settings.capture, t))
            {
                youngest = anyTriggered ? std::min (youngest, slot.ageCounter) : slot.ageCounter;
                anyTriggered = true;
            }
        }
        // Held notes do not decay at 0, so a new one takes their place. If the youngest triggered
        // age is 500, a slot at 20000 is blocked, while one at 10000 counts as the same chord and
        // stays.
        if (anyTriggered && settings.decay == 0.0)
            for (int32_t c = 0; c < StringBuffer::stringCount; ++c)
            {
                if (channelSlot[(size_t) c] == none)
                    continue;
                auto& slot = slots[(size_t) channelSlot[(size_t) c]];
                // The first comparison keeps the unsigned difference from wrapping round for a
                // slot younger than the trigger.
                if (slot.ageCounter > youngest && slot.ageCounter - youngest > blockDistance)
                {
                    slot.blocked = true;
                    slot.keepGrain = slot.armed = slot.active = false;
                }
            }
        for (int32_t c = 0; c < StringBuffer::stringCount; ++c)
            if (channelSlot[(size_t) c] != none)
                slots[(size_t) channelSlot[(size_t) c]].Play (context, channelRecord[(size_t) c],
                                                              outputFrame.strings[c], j, settings, releaseStep,
                                                              fastStep, t);
    }

    for (int32_t c = 0; c < StringBuffer::stringCount; ++c)
    {
        auto& out = outputFrame.strings[c];
        if (channelSlot[(size_t) c] == none)
        {
            ClearRecord (out);
            continue;
        }
        auto& slot = slots[(size_t) channelSlot[(size_t) c]];
        const auto* record = channelRecord[(size_t) c];
        slot.expectedAge = slot.blockAge + (uint64_t) n;
        out.reserved = settings.enable && ! slot.blocked ? 1 : (record != nullptr ? record->reserved : 0);
        // A string that is gone or released still reads as held while its slot is active, so that
        // what follows keeps it sounding.
        out.released = record == nullptr || record->released == 1 ? (slot.active ? 0 : 1) : 0;
        if (out.count == 0)
        {
            ClearRecord (out);
            slot.Reset();
            continue;
        }
        // Remembered so that the slot can ask for the same channel once its string is gone, and so
        // that RunFrozen knows where to write.
        slot.outputChannel = (uint64_t) c;
    }
}

/*
 * Turns audio blocks into separated note tracks by mixing to mono, optionally lowering the sound
 * an octave, driving it, blending driven and dry sound, and splitting the result. Process runs
 * these stages in that order over buffers kept in State. The note list is changed along with the
 * audio, so the splitter looks for the pitches it will hear. A stored channel count of 0 marks the
 * history as stale, and the next usable block then resets the blend, the drive and the splitter
 * before it uses them.
 */
#include "modules/amps/halvek/HalvekAmpVeskUnit.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace halvek_amp
{
    namespace
    {
        constexpr float octaveGain = 3.15f;

        bool SwitchOn (const float* knobs, int32_t index)
        {
            const float v = knobs != nullptr ? knobs[index] : 0.0f;
            return std::isfinite (v) && std::min (v, 1.0f) >= 0.5f;
        }

        // The fallback serves only non-finite entries: a null block reads as 0 and gives 0.0
        // whatever the fallback is.
        double Setting (const float* knobs, int32_t index, double fallback)
        {
            const float v = knobs != nullptr ? knobs[index] : 0.0f;
            return std::isfinite (v) ? std::clamp ((double) v, 0.0, 1.0) : fallback;
        }

        // NaN and infinity become 0 rather than a limit, so they cannot lodge in the running
        // powers or the recursive filters downstream.
        float Limit (double x)
        {
            return std::isfinite (x) ? (float) std::clamp (x, -32.0, 32.0) : 0.0f;
        }

        bool Finite (const VeskNote& n)
        {
            return std::isfinite (n.pitch) && std::isfinite (n.currentPitch) && std::isfinite (n.strike)
                   && std::isfinite (n.pressure) && std::isfinite (n.brightness);
        }
    }

    // Both factors are one-pole steps for a time constant: at 48000 Hz, 0.1 s is 4800 samples and
    // gives about 0.00021 per sample, and 0.02 s gives about 0.00104.
    HalvekAmpVeskUnit::State::State (double sampleRate)
        : rate (sampleRate),
          octaves (sampleRate),
          drive (sampleRate),
          splitter (sampleRate),
          powerSmoothing (1.0 - std::exp (-1.0 / (0.1 * sampleRate))),
          blendSmoothing (1.0 - std::exp (-1.0 / (0.02 * sampleRate)))
    {
    }

    HalvekAmpVeskUnit::HalvekAmpVeskUnit (double sampleRate)
    {
        if (sampleRate != 44100.0 && sampleRate != 48000.0)
            throw std::invalid_argument ("VeskUnit requires sample rate 44100/48000");
        state = std::make_unique<State> (sampleRate);
    }

    void HalvekAmpVeskUnit::ResetStream()
    {
        state->octaves.Clear();
        state->channels = 0;
    }

    // Leaves the octave bank alone, which is why ResetStream clears it separately. The splitter
    // needs Reset after Prepare, since Prepare drops the output tracks but not the voices.
    void HalvekAmpVeskUnit::Reset()
    {
        auto& s = *state;
        s.splitter.Prepare (s.rate);
        s.splitter.Reset();
        s.drive.Reset();
        s.dryRing = {};
        s.dryIndex = 0;
        s.dryPower = s.wetPower = s.crossPower = 0.0;
        s.blend = 0.0;
        s.blendStarted = false;
    }

    // Rebuilds the unit's own list an octave down to match the lowered audio. The first note with
    // a given nid wins, because the splitter's Allocate refuses a whole set that holds one key
    // twice.
    void HalvekAmpVeskUnit::BuildOctaveNotes (const VeskNoteList& input)
    {
        auto& list = state->notes;
        list.count = 0;
        for (int32_t i = 0; i < std::clamp (input.count, 0, VeskNoteList::capacity); ++i)
        {
            const auto& note = input.notes[i];
            if (note.nid <= 0 || note.key >= 140 || ! Finite (note))
                continue;
            bool seen = false;
            for (int32_t j = 0; j < list.count; ++j)
                seen = seen || list.notes[j].nid == note.nid;
            if (seen)
                continue;
            VeskNote dropped = note;
            dropped.age = std::max (note.age, 1);
            // Key 60 becomes 48, and keys below 15 all land on 2.
            dropped.key = note.key < 15 ? 2 : note.key - 12;
            dropped.pitch = std::max (note.pitch - 12.0f, 1.0f);
            dropped.currentPitch = std::max (note.currentPitch - 12.0f, 1.0f);
            if (dropped.pitch >= 128.0f)
                continue;
            list.notes[list.count++] = dropped;
        }
    }

    void HalvekAmpVeskUnit::Blend (const float* wet, int32_t samples, double drive)
    {
        auto& s = *state;
        // The blend is fully wet from a fifth of the knob's travel: 0.1 gives 0.5, and 0.2 or more
        // gives 1.
        const double target = std::min (5.0 * drive, 1.0);
        for (int32_t j = 0; j < samples; ++j)
        {
            // Reading the slot before overwriting it yields the sample from dryDelay samples ago,
            // the delay that the drive unit declares, so dry and wet line up.
            const double e = s.dryRing[(size_t) s.dryIndex];
            s.dryRing[(size_t) s.dryIndex] = Limit (s.mono[(size_t) j]);
            s.dryIndex = (s.dryIndex + 1) % dryDelay;
            const double o = wet[j];

            if (! s.blendStarted)
            {
                s.blend = target;
                s.blendStarted = true;
            }
            else
            {
                s.blend += (target - s.blend) * s.blendSmoothing;
                // Without the snap the blend would creep toward 0 for a long time before the exact
                // test for 0 below could hold.
                if (std::abs (s.blend - target) < 1e-6)
                    s.blend = target;
            }
            s.dryPower += (e * e - s.dryPower) * s.powerSmoothing;
            s.wetPower += (o * o - s.wetPower) * s.powerSmoothing;
            s.crossPower += (o * e - s.crossPower) * s.powerSmoothing;
            for (double* p : { &s.dryPower, &s.wetPower, &s.crossPower })
                if (std::abs (*p) < 1e-24)
                    *p = 0.0;

            const double f = s.blend;
            if (f == 0.0)
            {
                s.blended[(size_t) j] = (float) e;
                continue;
            }
            // Scaled so that the blend keeps the dry sound's loudness.
            const double expected = (1.0 - f) * (1.0 - f) * s.dryPower + f * f * s.wetPower + 2.0 * (1.0 - f) * f * s.crossPower;
            // With f = 0.5 and unrelated dry and wet signals of power 1, expected is 0.5 and the
            // gain about 1.41; identical signals give 1. The small constant gives silence a gain
            // of 1, and the max cuts off a sum that rounding took below 0.
            const double gain = std::clamp (std::sqrt ((s.dryPower + 1e-12) / (std::max (expected, 0.0) + 1e-12)), 0.05, 2.0);
            s.blended[(size_t) j] = (float) ((e + (o - e) * f) * gain);
        }
    }

    // The result is the caller's list, a shared empty one, or the unit's own, which a later block
    // can rewrite. An unusable block passes the input frame through with wholePlane cleared and
    // returns the caller's pointer, null included.
    const VeskNoteList* HalvekAmpVeskUnit::Process (const VeskNoteList* notes, const VeskUnitFrame* input,
                                                    const float* knobs, VeskUnitFrame* output)
    {
        if (input == nullptr || output == nullptr)
            return notes;
        *output = *input;
        output->wholePlane = 0;

        auto& s = *state;
        const int32_t channels = input->wholePlane != 0 ? 0 : input->channels;
        const int32_t samples = input->samples;
        bool usable = (channels == 1 || channels == 2 || channels == 6) && samples > 0 && samples <= 128
                      && SwitchOn (knobs, enableKnob);
        for (int32_t c = 0; usable && c < channels; ++c)
            usable = input->channel[c] != nullptr;
        if (! usable)
        {
            // After a gap the dry ring and the voices no longer join up with the audio, so the
            // next usable block has to start from a reset.
            s.channels = 0;
            return notes;
        }

        for (int32_t j = 0; j < samples; ++j)
        {
            double sum = 0.0;
            for (int32_t c = 0; c < channels; ++c)
                sum += Limit (input->channel[c][j]);
            s.mono[(size_t) j] = (float) (channels == 2 ? 0.5 * sum : sum);
        }

        if (channels != s.channels)
        {
            Reset();
            s.channels = channels;
        }

        static const VeskNoteList noNotes;
        const VeskNoteList& given = notes != nullptr ? *notes : noNotes;
        const bool retune = SwitchOn (knobs, retuneKnob);
        const VeskNoteList* inUse = &given;
        if (SwitchOn (knobs, octaveDropKnob))
        {
            for (int32_t j = 0; j < samples; ++j)
                s.mono[(size_t) j] = (float) (octaveGain * s.octaves.Next (s.mono[(size_t) j]));
            BuildOctaveNotes (given);
            inUse = &s.notes;
        }
        else if (retune)
        {
            s.notes = given;
            s.notes.count = std::clamp (s.notes.count, 0, VeskNoteList::capacity);
            inUse = &s.notes;
        }

        const double drive = Setting (knobs, driveKnob, 0.0);
        const float driveKnobs[4] = { 1.0f, (float) drive, (float) Setting (knobs, toneKnob, 0.5), 0.5f };
        VeskUnitFrame dry;
        dry.channel[0] = s.mono.data();
        dry.channels = 1;
        dry.samples = samples;
        VeskUnitFrame wet;
        s.drive.Process (inUse, &dry, driveKnobs, &wet);
        Blend (wet.channel[0], samples, drive);

        s.splitter.Process (*inUse, s.blended.data(), samples, retune);

        // With retune on, inUse points at s.notes in either branch above, so these edits reach the
        // returned list. Notes without a tuned entry keep their pitch.
        if (retune)
            for (int32_t i = 0; i < s.notes.count; ++i)
            {
                auto& note = s.notes.notes[i];
                const auto* entry = s.splitter.FindRetune ((uint64_t) note.nid);
                if (entry == nullptr || ! entry->tuned)
                    continue;
                // Keeps the bend relative to the note: pitch 45, current pitch 45.5 and target 46
                // give 46.5. It has to run before pitch is overwritten.
                note.currentPitch = std::clamp (note.currentPitch - note.pitch + (float) entry->target, 1.0f, 127.0f);
                note.pitch = (float) entry->target;
            }

        output->SetPlane (&s.splitter.Output());
        return inUse;
    }
}

/*
 * Renders one block for one reed slot: it picks the instrument that can play the note, works out
 * whether the note is new, held, slurred or struck again, sets the voice's targets and start
 * state, then hands the voice to the shared pick renderer. Slot fields carry the last block's id
 * and age forward, so comparisons come before the writes that replace them. The detector is used
 * in a fixed order: source selection, the attack of a new note, the end of note logic, then the
 * samples, during which heard picks can reshape the voice's articulation.
 */
#include "instruments/reeds/ReedVoiceBlock.h"

#include <algorithm>
#include <cmath>

namespace reeds
{
    namespace
    {
        double Ss (double x)
        {
            x = std::clamp (x, 0.0, 1.0);
            return x * x * (3.0 - 2.0 * x);
        }

        // A note selects an instrument within low to high; its target pitch is held within the
        // clamp limits, half a semitone wider, so a note kept slightly past the border is not
        // flattened.
        struct Range
        {
            double low, high, clampLow, clampHigh;
        };

        const Range& RangeOf (uint32_t kind)
        {
            static const Range ranges[6] = { { 51.5, 79.5, 51.0, 80.0 }, { 21.5, 69.5, 21.0, 70.0 },
                                             { 57.5, 89.5, 57.0, 90.0 }, { 49.5, 86.5, 49.0, 87.0 },
                                             { 33.5, 70.5, 33.0, 71.0 }, { 54.5, 91.5, 54.0, 92.0 } };
            // Rows follow the order of ReedKind, and any kind outside 1 to 5 lands on row 0.
            return ranges[kind >= 1 && kind <= 5 ? kind : 0];
        }

        bool Reaches (uint32_t kind, double pitch)
        {
            const Range& r = RangeOf (kind);
            // Half open: the English horn reaches 51.5 but not 79.5.
            return pitch >= r.low && pitch < r.high;
        }

        // What a pick heard by a reed voice's detector does to it.
        class ReedPickArticulation final : public PickArticulation
        {
        public:
            explicit ReedPickArticulation (ReedVoice& v) : voice (v) {}

            // For a pick belonging to the note, only the attack noise is faded. Any other pick
            // re-articulates a sounding note in proportion to M: at 0.24, O is 0.5, so the
            // articulation time halves and the attack strength moves halfway to 0.46; from 0.48
            // the articulation restarts fully.
            void PickHeard (double M, bool ofNote) override
            {
                if (ofNote)
                {
                    voice.attackNoise *= 1.0 - M;
                    return;
                }
                if (! voice.gate)
                    return;
                const double O = Ss (M / 0.48);
                voice.articulationTime *= 1.0 - O;
                voice.attackStrength += (std::min (M + 0.22, 1.0) - voice.attackStrength) * O;
                voice.hardAttack += (Ss ((M - 0.65) / 0.35) - voice.hardAttack) * O;
                // The maximum keeps a weak pick from loosening a tongue stop still in force.
                voice.tongueStop = std::max (voice.tongue * 0.5 * M, voice.tongueStop);
                voice.pickArticulated = M > 0.24;
            }

        private:
            ReedVoice& voice;
        };

        // Higher notes get a shorter delay and stronger attacks a longer one. For the oboe with A
        // at 0 it falls from 1.08 at pitch 61 to 0.55 at 85.
        double VibratoDelay (uint32_t kind, double w, double A)
        {
            switch (kind)
            {
                case Oboe: return 0.55 + 0.53 * (1.0 - Ss ((w - 61.0) / 24.0)) + 0.08 * A;
                case ClarinetBb: return 0.68 + 0.3 * (1.0 - Ss ((w - 54.0) / 28.0)) + 0.1 * A;
                case ClarinetEb: return 0.68 + 0.3 * (1.0 - Ss ((w - 59.0) / 28.0)) + 0.1 * A;
                case BassClarinet: return 0.72 + 0.29 * (1.0 - Ss ((w - 40.0) / 24.0)) + 0.1 * A;
                default:
                {
                    const double s = Ss ((67.0 - w) / 10.0);
                    return 0.65 + 0.32 * s + (0.4 - 0.08 * s) * A;
                }
            }
        }
    }

    uint32_t ChooseReedInstrument (uint32_t kind, double pitch)
    {
        if (kind < 1 || kind > 5)
            kind = EnglishHorn;
        if (Reaches (kind, pitch))
            return kind;
        // Relies on the clarinets being the last three values of ReedKind.
        const bool clarinets = kind >= ClarinetBb;
        const uint32_t low = clarinets ? BassClarinet : Bassoon;
        const uint32_t middle = clarinets ? ClarinetBb : EnglishHorn;
        const uint32_t high = clarinets ? ClarinetEb : Oboe;
        if (pitch < RangeOf (kind).low)
        {
            // Oboe chosen with pitch 55: the oboe starts at 57.5, so the English horn plays.
            for (const uint32_t k : { high, middle, low })
                if (Reaches (k, pitch))
                    return k;
            return Bassoon;
        }
        for (const uint32_t k : { low, middle, high })
            if (Reaches (k, pitch))
                return k;
        return ClarinetEb;
    }

    void RenderReedVoiceBlock (ReedBlockContext& context, int32_t k)
    {
        ReedVoiceSlot& slot = context.slots[k];
        ReedVoice& v = slot.voice;
        const ReedNoteRequest* note = context.assignment[k];
        const bool lead = k == context.leadVoice;

        // 1. Request.
        bool restrike = false, slur = false;
        double pick = 0.0;
        uint64_t identity = 0;
        if (note != nullptr)
        {
            const bool same = slot.hadNote && slot.noteId == note->noteId;
            if (same)
            {
                slur = note->legato;
                // The same id with a smaller age than last block means the note was started again.
                restrike = note->age < slot.age;
            }
            else if (slot.hadNote)
                slur = context.poly ? note->legato : (note->age >= 2 || note->legato);
            else
                slur = note->legato;
            uint32_t d = ChooseReedInstrument ((uint32_t) context.preferredInstrument, note->pitch);
            // Hysteresis for a held note while the knob rests: an English horn gliding upwards
            // hands over to the oboe at 79.65 rather than 79.5, and takes over again only below
            // 79.35. This stops a pitch wavering at the border from switching instruments
            // repeatedly.
            if (same && ! restrike && context.preferredInstrument == context.previousInstrument && d != v.kind
                && (ChooseReedInstrument ((uint32_t) context.preferredInstrument, note->pitch - 0.15) == v.kind
                    || ChooseReedInstrument ((uint32_t) context.preferredInstrument, note->pitch + 0.15) == v.kind))
                d = v.kind;
            // Filter memories and mixes must not survive into a later bass clarinet note. The
            // comb's samples stay in place; only its fill count is reset.
            if (v.kind == BassClarinet && d != BassClarinet)
            {
                v.combFill = 0;
                v.shelf.z1 = v.shelf.z2 = v.cut.z1 = v.cut.z2 = 0.0;
                v.cutMix = v.cutMixTarget = v.cutFrequency = 0.0;
                v.combMix = v.combMixTarget = 0.0;
            }
            v.kind = d;
            identity = note->noteId;
            slot.noteId = note->noteId;
            slot.pitch = note->pitch;
            slot.age = note->age;
            slot.string = note->string;
            slot.hadNote = true;
            pick = note->pickAttack;
        }
        else
        {
            slot.hadNote = false;
            pick = lead ? context.pickAttack : 0.0;
        }
        // An empty block stores identity 0 as the last id, so a nonzero id returning after a gap
        // counts as new.
        const bool isNew = note != nullptr && (identity != slot.lastNoteId || restrike);

        // 2. The detector's block.
        PickDetector& detector = lead && context.leadDetector != nullptr ? *context.leadDetector : slot.detector;
        const int32_t role = lead ? (context.poly ? PickDetector::leadPoly : PickDetector::leadMono) : PickDetector::otherVoice;
        detector.SelectSource (role, pick, identity, isNew, context.monoPick, context.strings, context.count);

        if (note == nullptr)
            v.gate = false;
        else
        {
            // 4. Targets.
            v.pressureTarget = note->breath;
            v.lipsTarget = note->embouchure;
            v.tongue = note->tongue;
            v.crescendo = note->crescendo;
            v.vibratoKnob = note->vibrato;
            const Range& range = RangeOf (v.kind);
            v.targetPitch = std::clamp (note->pitch, range.clampLow, range.clampHigh);
            // A fraction per sample: crescendo 0.5 gives a swell of 0.75 s. The floor of 0.007
            // also prevents division by zero at crescendo 0.
            v.swellRate = v.invRate / std::max (3.0 * note->crescendo * note->crescendo, 0.007);

            // 5. A new note.
            if (isNew)
            {
                const auto attack = detector.TakeAttack (identity, pick);
                const double elapsed = attack.age, strength = attack.strength, strike = note->strike;
                // Must be read before the gate and release time are overwritten below.
                const bool reuse = v.gate || (v.active && v.releaseTime < 0.065);
                // A pick that has just articulated this voice stands for the new note's stroke, so
                // the note does not strike twice.
                const bool keep = reuse && v.pickArticulated && v.articulationTime < 0.055;
                if (! ((reuse && slur) || keep))
                {
                    v.articulationTime = elapsed * strength;
                    const double a = (0.72 * strike + 0.28) * (1.3 * v.tongue + 0.22) / 0.8;
                    v.attackStrength = std::clamp (a, 0.0, 1.0);
                    // Takes the part of the unclamped strength above 1: strike 1 and tongue 0.6
                    // give a = 1.25 and a hard attack of about 0.38.
                    v.hardAttack = Ss ((a - 1.0) / 0.6);
                    v.tongueStop = std::max (v.tongueStop, (reuse ? 0.55 : 1.0) * (0.64 * strike + 0.22) * v.tongue
                                                               * (1.0 - std::min (elapsed / 0.01, 1.0) * strength));
                }
                // A voice at rest starts afresh, already advanced by the pick's age times its
                // strength, to make up for the time since the pick. Even a slurred note gets its
                // articulation here, as slurring needs a voice to reuse.
                if (! reuse)
                {
                    v.smoothedPitch = v.targetPitch;
                    v.centsCorrection = v.prevMode0 = v.samplesSinceCrossing = 0.0;
                    v.vibratoDelay = VibratoDelay (v.kind, v.targetPitch, v.attackStrength);
                    v.vibratoValue = 0.0;
                    v.breathTime = elapsed * strength;
                    v.swell = std::min (v.swellRate * elapsed * strength * v.rate, 1.0);
                    // Keeps breath left over from an earlier release instead of dropping it.
                    v.breath = std::max (v.breath, v.swell * note->breath * strength);
                    v.attackNoise = std::sqrt (note->breath) * (0.48 * v.tongue * strike + 0.12) * (1.0 - strength);
                    v.active = true;
                    // Runs after the pitch and breath are set and before the kick, so the bore is
                    // tuned to this note when its first mode is excited.
                    v.UpdateControls();
                    const double j = std::sqrt (note->breath) * (0.06 * strength * attack.brightness + 0.095 * strike + 0.03);
                    v.modes[0].ic1 += 1.5 * j;
                    v.modes[0].ic2 -= j;
                }
                // The flag spares one note at most.
                v.pickArticulated = false;
            }
            v.gate = v.active = true;
            v.releaseTime = 0.0;
        }
        detector.EndNoteLogic (identity);

        // 6. Samples.
        ReedPickArticulation articulation (v);
        RenderWithPick (detector, articulation, v, lead, context.out, context.count);
        // 7.
        slot.lastNoteId = identity;
    }
}

/*
 * Turns a block's notes into saxophone voices and renders them in two stages. StartBlock maps
 * notes to slots and renders the lead voice; FinishBlock then renders the other slots from the
 * same assignment, so it has to follow StartBlock with the same block. Both go through
 * ProcessVoiceBlock, which compares the note with what the slot remembers, chooses between slur,
 * accent and fresh attack, and then runs the samples. A pick reaches a voice either as an attack
 * taken at a note start or through the articulation object handed to the render.
 */
#include "instruments/reeds/SaxSection.h"

#include <algorithm>
#include <cmath>

namespace reeds
{
    namespace
    {
        // What a pick heard by a saxophone's detector does to it.
        class SaxPickArticulation final : public PickArticulation
        {
        public:
            explicit SaxPickArticulation (SaxVoice& v) : voice (v) {}

            // With ofNote set, the pick just takes away tongue noise in proportion to g. Otherwise
            // it re-accents a held voice and leaves a released one alone.
            void PickHeard (double g, bool ofNote) override
            {
                if (ofNote)
                {
                    voice.s.tongueNoise *= 1.0 - g;
                    return;
                }
                if (! voice.held)
                    return;
                voice.s.reedClosure = std::max (voice.s.reedClosure, 0.55 * voice.tongue * g);
                // u is how far the running accent is pulled towards the new one, q the new
                // strength: g = 0.23 gives a smoothstep input of 0.5 and q = 0.507.
                const double u = Smoothstep (g / 0.46);
                const double q = std::min (0.9 * g + 0.3, 1.0);
                // An accent older than 2.7 s is replaced outright. A younger one is blended by u,
                // so a weak pick moves the pitch and blow curves that UpdateControl derives from
                // it by a small amount.
                if (voice.accentAge > 2.7)
                {
                    voice.accentAge = 0.0;
                    voice.accentStrength = q * u;
                }
                else
                {
                    voice.accentAge += (0.0 - voice.accentAge) * u;
                    voice.accentStrength += (q - voice.accentStrength) * u;
                }
                // Read at the next note start, so that a pick already turned into an accent here
                // is not accented again.
                voice.accentFlag = g >= 0.25;
            }

        private:
            SaxVoice& voice;
        };

        bool Covers (int32_t id, double pitch)
        {
            // The upper end is exclusive: with a highest note of 60, 60.49 is covered and 60.5 is
            // not.
            const auto& record = SaxInstrument::Get (id);
            return pitch >= record.lowest - 0.5 && pitch < record.highest + 0.5;
        }
    }

    const char* SaxOrder::Name (int32_t position)
    {
        static const char* const names[count] = { "Baritone", "Tenor", "Alto", "Soprano" };
        return position >= 0 && position < count ? names[position] : "";
    }

    int32_t SaxOrder::Position (int32_t id)
    {
        for (int32_t p = 0; p < count; ++p)
            if (ids[p] == id)
                return p;
        return 1;
    }

    int32_t ChooseInstrument (int32_t preferred, double pitch)
    {
        if (Covers (preferred, pitch))
            return preferred;
        const int32_t step = pitch < SaxInstrument::Get (preferred).lowest ? -1 : 1;
        int32_t position = SaxOrder::Position (preferred) + step;
        if (position < 0 || position >= SaxOrder::count)
            return preferred;
        // Stops at the last instrument in this direction even if that one does not reach the
        // pitch; ProcessVoiceBlock therefore clamps the pitch to the record afterwards.
        while (! Covers (SaxOrder::ids[position], pitch) && position + step >= 0 && position + step < SaxOrder::count)
            position += step;
        return SaxOrder::ids[position];
    }

    void SaxSection::Prepare (double sampleRate)
    {
        rate = sampleRate;
        for (auto& slot : slots)
        {
            slot.prepared = false;
            slot.voice.instrument = SaxInstrument::tenor;
            slot.ForgetNote();
        }
        leadDetector.Prepare (rate);
        preferredInstrument = 0;
        leadVoice = 0;
        for (int32_t i = 0; i < windVoiceSlots; ++i)
        {
            auto& slot = slots[i];
            slot.voice.Prepare (i, rate);
            slot.detector.Prepare (rate);
            slot.lastNoteId = 0;
            slot.prepared = true;
        }
    }

    void SaxSection::Reset()
    {
        for (auto& slot : slots)
        {
            // SaxVoice::Reset leaves held as it is. Were it still set, the next rendered sample
            // would run the held envelope.
            slot.voice.held = false;
            slot.voice.Reset();
            slot.detector.Prepare (rate);
            slot.lastNoteId = 0;
            slot.ForgetNote();
        }
        leadDetector.Prepare (rate);
        leadVoice = 0;
    }

    bool SaxSection::Plays (uint64_t noteId, int32_t age) const
    {
        return SlotsPlay (slots, noteId, age);
    }

    WindSection::Lead SaxSection::LeadState() const
    {
        const auto& v = slots[leadVoice].voice;
        return { SaxOrder::Position (v.instrument), v.sounding, v.octaveKey, v.s.breathLevel };
    }

    void SaxSection::StartBlock (const Block& block)
    {
        // A snapshot of the slots as the previous block left them; ProcessVoiceBlock overwrites
        // pitch, string and noteId later.
        SlotView views[windVoiceSlots];
        uint64_t ids[windVoiceSlots];
        for (int32_t k = 0; k < windVoiceSlots; ++k)
        {
            const auto& slot = slots[k];
            views[k] = { slot.voice.sounding, slot.voice.held, slot.voice.releaseTime, slot.voice.s.breathLevel,
                         slot.pitch, slot.string };
            ids[k] = slot.noteId;
        }
        AssignVoices (views, ids, block.notes, block.noteCount, block.poly, leadVoice, assignment);
        ProcessVoiceBlock (block, leadVoice);
    }

    bool SaxSection::FinishBlock (const Block& block)
    {
        bool others = false;
        // A slot without a note is still rendered while its voice sounds, so releases can ring
        // out.
        for (int32_t k = 0; k < windVoiceSlots; ++k)
            if (k != leadVoice && (assignment[k] >= 0 || slots[k].voice.sounding))
            {
                ProcessVoiceBlock (block, k);
                others = true;
            }
        // Stored after the voices have run, because ProcessVoiceBlock compares the block's value
        // with the previous one to see whether the preference moved.
        preferredInstrument = block.preferredInstrument;
        return others;
    }

    void SaxSection::ProcessVoiceBlock (const Block& block, int32_t k)
    {
        Slot& slot = slots[k];
        SaxVoice& v = slot.voice;
        const bool lead = k == leadVoice;
        const NoteControl* note = assignment[k] >= 0 ? &block.notes[assignment[k]] : nullptr;

        // 1.–2. Note bookkeeping and the detector's role.
        bool restrike = false, legato = false;
        int32_t role = PickDetector::otherVoice;
        double pickAttack = 0.0;
        if (note != nullptr)
        {
            // An unchanged id whose age went backwards, say from 12 to 0, is the same note struck
            // again.
            restrike = slot.hadNote && note->noteId == slot.noteId && note->age < slot.age;
            legato = note->legato
                     || (slot.hadNote && note->noteId != slot.noteId && ! block.poly && note->age >= 2);
            int32_t c = ChooseInstrument (block.preferredInstrument, note->pitch);
            // Hysteresis for bends: a continuing note keeps its instrument while a pitch 0.15
            // semitones to either side would still choose it. With a border at 60.5, a bend to
            // 60.6 stays and one to 60.7 switches. A restrike or a changed preference skips this.
            if (slot.hadNote && c != v.instrument && note->noteId == slot.noteId && ! restrike
                && block.preferredInstrument == preferredInstrument
                && (ChooseInstrument (block.preferredInstrument, note->pitch - 0.15) == v.instrument
                    || ChooseInstrument (block.preferredInstrument, note->pitch + 0.15) == v.instrument))
                c = v.instrument;
            v.instrument = c;
            // A silent voice takes the new instrument at once; a sounding one gets there through
            // the ramps in UpdateControl. Three zeros mean tenor.
            if (! v.sounding)
            {
                v.baritoneWeight = c == SaxInstrument::baritone ? 1.0 : 0.0;
                v.altoWeight = c == SaxInstrument::alto ? 1.0 : 0.0;
                v.sopranoWeight = c == SaxInstrument::soprano ? 1.0 : 0.0;
            }
            slot.noteId = note->noteId;
            slot.pitch = note->pitch;
            slot.age = note->age;
            slot.string = note->string;
            slot.hadNote = true;
            role = lead ? (block.poly ? PickDetector::leadPoly : PickDetector::leadMono) : PickDetector::otherVoice;
            pickAttack = note->pickAttack;
        }
        else
        {
            slot.hadNote = false;
            // Without a note, the lead slot still gives its detector a lead role, with the block's
            // pick attack in place of the note's.
            if (lead)
            {
                role = block.poly ? PickDetector::leadPoly : PickDetector::leadMono;
                pickAttack = block.pickAttack;
            }
        }

        // 3.–5. Note start and the pick that came with it.
        const uint64_t noteId = note != nullptr ? note->noteId : 0;
        // Also true in the block where a note ends, since the id falls to 0; hence the separate
        // null checks below.
        const bool noteStart = noteId != slot.lastNoteId || restrike;
        PickDetector& detector = lead ? leadDetector : slot.detector;
        detector.SelectSource (role, pickAttack, noteId, noteStart, block.monoPick, block.strings, block.count);
        PickDetector::Attack pick;
        if (noteStart && note != nullptr)
            pick = detector.TakeAttack (noteId, pickAttack);

        if (note != nullptr)
        {
            // 6. Controls.
            v.breath = note->breath;
            v.embouchure = note->embouchure;
            v.tongue = note->tongue;
            v.crescendo = note->crescendo;
            v.vibrato = note->vibrato;
            const auto& record = SaxInstrument::Get (v.instrument);
            v.targetPitch = std::clamp (note->pitch, record.lowest - 1.0, record.highest + 1.0);
            // The swell takes 3 * crescendo^2 seconds but at least 6 ms: a crescendo of 0.5 gives
            // 0.75 s.
            v.swellStep = 1.0 / (std::max (3.0 * note->crescendo * note->crescendo, 0.006) * rate);

            // 7. Attack.
            if (noteStart)
            {
                v.pitchAverage = v.targetPitch;
                // held and releaseTime still describe the previous block here; they are
                // overwritten after the attack. A voice released less than 65 ms ago can still be
                // slurred into.
                const bool canSlur = v.held || (v.sounding && v.releaseTime < 0.065);
                const double s = pick.strength, a = pick.age, strike = note->strike;
                // Tongue closure, weaker the longer ago the pick was. With strike 1 and tongue
                // 0.55, T is 0.55 without a pick and 0.275 for a full pick 4.5 ms old.
                const double T = (1.0 - std::min (a / 0.009, 1.0) * s) * (0.72 * strike + 0.28) * v.tongue;
                // A pick heard up to 52 ms before the note has already set the accent, so this
                // note adds at most a reed closure.
                const bool accented = v.accentFlag && v.held && v.accentAge < 0.052;
                v.accentFlag = false;
                if (accented)
                {
                    if (! legato)
                        v.s.reedClosure = std::max (v.s.reedClosure, 0.56 * T);
                }
                else if (canSlur && legato)
                {
                    // The same blend as in PickHeard, but towards the pick's age a, since the pick
                    // lies that far back. A slur without a pick leaves the accent untouched.
                    if (s > 0.0)
                    {
                        const double q = (0.5 * strike + 0.5) * s;
                        const double u = Smoothstep (q / 0.46);
                        const double g = std::min (0.9 * q + 0.3, 1.0);
                        if (v.accentAge > 2.7)
                        {
                            v.accentAge = a;
                            v.accentStrength = g * u;
                        }
                        else
                        {
                            v.accentAge += (a - v.accentAge) * u;
                            v.accentStrength += (g - v.accentStrength) * u;
                        }
                    }
                }
                else
                {
                    v.accentAge = canSlur ? a * s : 0.0;
                    // Strike 0.5 and tongue 0.55 give 0.6 * 0.91 / 0.706 = 0.77; hard strikes stop
                    // at 1.15.
                    v.accentStrength = std::clamp ((0.8 * strike + 0.2) * (0.2 * v.tongue + 0.8) / 0.706, 0.0, 1.15);
                    if (canSlur)
                        v.s.reedClosure = std::max (v.s.reedClosure, 0.56 * T);
                    else
                    {
                        v.sounding = true;
                        // Needs the controls, swellStep and accent values set above, because it
                        // runs a control update itself.
                        v.FreshAttack (strike, s, pick.brightness, a, T);
                    }
                }
            }
            // 8.
            v.held = true;
            v.sounding = true;
            v.releaseTime = 0.0;
        }
        else
            v.held = false;
        detector.EndNoteLogic (noteId);

        // 10. Samples.
        SaxPickArticulation articulation (v);
        RenderWithPick (detector, articulation, v, lead, block.out, block.count);
        // 11.
        slot.lastNoteId = noteId;
    }
}

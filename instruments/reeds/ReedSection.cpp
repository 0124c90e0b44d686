/*
 * Owns the eight reed voices and renders a block in two stages. StartBlock assigns the block's
 * notes to voices and renders the lead voice; FinishBlock then renders the others from the same
 * assignment, so both need the same block, in that order. Assignments are indices into the block's
 * notes, and Context turns them into pointers for the voice renderer. The instrument preferred in
 * one block is kept for the next.
 */
#include "instruments/reeds/ReedSection.h"

#include <algorithm>

namespace reeds
{
    const ReedInstrument& ReedInstrument::Row (int32_t row)
    {
        // The id is not the row: the bassoon is row 0 but id 1, and the English horn is row 1 but
        // id 0. Ids select the voice data, so rows may be reordered for the knob but ids may not
        // be renumbered alone.
        static const ReedInstrument rows[count] = {
            { 1, "Bassoon", { 0.16f, 0.26f, 0.56f, 0.40f }, { 0.445f, 0.392f }, 22, 69 },
            { 0, "English horn", { 0.08f, 0.33f, 0.83f, 0.37f }, { 0.324f, 0.403f }, 52, 79 },
            { 2, "Oboe", { 0.10f, 0.31f, 0.73f, 0.37f }, { 0.315f, 0.355f }, 58, 89 },
            { 3, "Clarinet in Bb", { 0.09f, 0.31f, 0.75f, 0.37f }, { 0.32f, 0.353f }, 50, 86 },
            { 4, "Bass clarinet", { 0.20f, 0.28f, 0.62f, 0.42f }, { 0.435f, 0.337f }, 34, 70 },
            { 5, "Clarinet in Eb", { 0.04f, 0.31f, 0.75f, 0.37f }, { 0.32f, 0.353f }, 55, 91 },
        };
        // Out-of-range rows land on the first or last instrument.
        return rows[std::clamp (row, 0, count - 1)];
    }

    int32_t ReedInstrument::RowOf (int32_t id)
    {
        for (int32_t r = 0; r < count; ++r)
            if (Row (r).id == id)
                return r;
        return 0;
    }

    void ReedSection::Prepare (double sampleRate)
    {
        rate = sampleRate;
        for (auto& slot : slots)
        {
            slot.voice.kind = EnglishHorn;
            slot.prepared = false;
            slot.ForgetNote();
        }
        leadDetector.Prepare (rate);
        preferredInstrument = 0;
        leadVoice = 0;
        for (int32_t k = 0; k < windVoiceSlots; ++k)
        {
            // The slot number seeds the voice's noise and vibrato phase, so simultaneous voices do
            // not move in step.
            slots[k].voice.Prepare (k, rate);
            slots[k].detector.Prepare (rate);
            slots[k].lastNoteId = 0;
            slots[k].prepared = true;
        }
    }

    // Silences the voices without redoing their rate-dependent setup. The rate and the preferred
    // instrument survive.
    void ReedSection::Reset()
    {
        for (int32_t k = 0; k < windVoiceSlots; ++k)
        {
            auto& slot = slots[k];
            slot.voice.Silence();
            slot.detector.Prepare (rate);
            slot.lastNoteId = 0;
            slot.ForgetNote();
        }
        leadDetector.Prepare (rate);
        leadVoice = 0;
    }

    bool ReedSection::Plays (uint64_t noteId, int32_t age) const
    {
        return SlotsPlay (slots, noteId, age);
    }

    WindSection::Lead ReedSection::LeadState() const
    {
        const auto& v = slots[leadVoice].voice;
        return { ReedInstrument::RowOf ((int32_t) v.kind), v.active, v.keyLevel, v.breath };
    }

    ReedBlockContext ReedSection::Context (const WindBlock& block)
    {
        ReedBlockContext context;
        static_cast<WindBlock&> (context) = block;
        context.slots = slots;
        // A negative assignment means the voice has no note. The pointers lead into the block, so
        // the context must not outlive it.
        for (int32_t k = 0; k < windVoiceSlots; ++k)
            context.assignment[k] = assignment[k] >= 0 ? &block.notes[assignment[k]] : nullptr;
        context.leadVoice = leadVoice;
        context.leadDetector = &leadDetector;
        context.previousInstrument = preferredInstrument;
        return context;
    }

    void ReedSection::StartBlock (const WindBlock& block)
    {
        SlotView views[windVoiceSlots];
        uint64_t ids[windVoiceSlots];
        for (int32_t k = 0; k < windVoiceSlots; ++k)
        {
            const auto& slot = slots[k];
            views[k] = { slot.voice.active, slot.voice.gate, slot.voice.releaseTime, slot.voice.breath,
                         slot.pitch, slot.string };
            ids[k] = slot.noteId;
        }
        AssignVoices (views, ids, block.notes, block.noteCount, block.poly, leadVoice, assignment);
        // Built after AssignVoices, since it copies the lead voice and turns the new assignment
        // into note pointers.
        auto context = Context (block);
        RenderReedVoiceBlock (context, leadVoice);
    }

    bool ReedSection::FinishBlock (const WindBlock& block)
    {
        auto context = Context (block);
        bool others = false;
        // A voice without a note is still rendered while active, which lets its release ring out.
        for (int32_t k = 0; k < windVoiceSlots; ++k)
            if (k != leadVoice && (assignment[k] >= 0 || slots[k].voice.active))
            {
                RenderReedVoiceBlock (context, k);
                others = true;
            }
        // Updated last, so that the contexts of both stages carry the previous block's choice.
        preferredInstrument = block.preferredInstrument;
        return others;
    }
}

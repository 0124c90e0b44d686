#pragma once

#include "instruments/reeds/PickDetector.h"

#include <cstdint>

struct StringBuffer;

namespace reeds
{
    constexpr int32_t windVoiceSlots = 8;

    // One selected note of a block with the knobs evaluated for it.
    struct NoteControl
    {
        uint64_t noteId = 0;
        double pitch = 0.0;
        double strike = 0.0;
        bool legato = false;
        double breath = 0.0;
        double embouchure = 0.5;
        double tongue = 0.0;
        double crescendo = 0.0;
        double vibrato = 0.0;
        int32_t age = 0;
        int32_t string = -1;
        double pickAttack = 0.0;
    };

    // What the allocation reads of a voice slot.
    struct SlotView
    {
        bool sounding = false;
        bool held = false;
        double releaseTime = 0.0;
        double breathLevel = 0.0;
        double pitch = 0.0;
        int32_t string = -1;
    };

    // What a wind voice slot keeps of its note from block to block, beside its voice: the note id, pitch, age and
    // string, whether it had a note last block, and its own pick detector.
    struct WindSlot
    {
        PickDetector detector;
        uint64_t lastNoteId = 0;
        bool prepared = false;
        uint64_t noteId = 0;
        double pitch = 0.0;
        int32_t age = 0;
        int32_t string = -1;
        bool hadNote = false;

        // Forgets the note; the detector and the voice are left alone.
        void ForgetNote()
        {
            noteId = 0;
            pitch = 0.0;
            age = 0;
            string = -1;
            hadNote = false;
        }
    };

    // Whether one of the slots played the note last block at an age up to age.
    template <typename Slot, int32_t count>
    bool SlotsPlay (const Slot (&slots)[count], uint64_t noteId, int32_t age)
    {
        for (const auto& slot : slots)
            if (slot.hadNote && slot.noteId == noteId && slot.age <= age)
                return true;
        return false;
    }

    // One block of a wind section: the selected notes (newest first), the output to fill and the pick inputs.
    struct WindBlock
    {
        const NoteControl* notes = nullptr;
        int32_t noteCount = 0;
        bool poly = true;
        int32_t preferredInstrument = 0;
        double pickAttack = 0.0;
        float* out = nullptr;
        int32_t count = 0;
        const StringBuffer* strings = nullptr;
        const float* monoPick = nullptr;
    };

    // The voices of a wind module as its block processing drives them.
    class WindSection
    {
    public:
        virtual ~WindSection() = default;

        // What the panel shows of the lead voice.
        struct Lead
        {
            // The panel row of the instrument it plays.
            int32_t instrument = 0;
            bool sounding = false;
            double keyLevel = 0.0;
            double breathLevel = 0.0;
        };

        virtual void Prepare (double rate) = 0;
        // Silences every voice and detector without recomputing the rate's constants.
        virtual void Reset() = 0;
        // Assigns the notes and renders the lead voice into out.
        virtual void StartBlock (const WindBlock& block) = 0;
        // Renders (adds) every other voice that has a note or sounds; true when any did.
        virtual bool FinishBlock (const WindBlock& block) = 0;
        // Whether a slot played the note last block at an age up to age, so it may bend past the module's gate.
        virtual bool Plays (uint64_t noteId, int32_t age) const = 0;
        virtual int32_t LeadVoice() const = 0;
        virtual Lead LeadState() const = 0;
    };

    // The slot for a note in poly mode: the sounding slot to slur into (nearest pitch, preferring the note's string
    // for a legato note; the same string otherwise), else the first idle slot, else the quietest sounding one, else
    // the first slot not yet taken. taken[k] marks the slots that already have a note this block; at least one is
    // free.
    int32_t ChooseVoice (const SlotView (&slots)[windVoiceSlots], const NoteControl& note,
                         const bool (&taken)[windVoiceSlots]);

    // The place of each selected note (newest first) on the slots: notes stay on the sounding slot that plays them,
    // then legato notes and then the others are placed by ChooseVoice in poly mode, or on the lead slot in mono mode.
    // lead becomes the slot of the newest note. assignment[k] is the index into notes, or -1.
    void AssignVoices (const SlotView (&slots)[windVoiceSlots], const uint64_t (&slotNoteIds)[windVoiceSlots],
                       const NoteControl* notes, int32_t count, bool poly, int32_t& lead,
                       int32_t (&assignment)[windVoiceSlots]);
}

#pragma once

#include <cstdint>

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

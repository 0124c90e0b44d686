#pragma once

#include <cstdint>

namespace brass
{
    // One row of a valved instrument's partial table: fingered notes up to lastNote play this partial, whose open
    // note (all valves up) is openNote.
    struct PartialRow
    {
        int32_t lastNote;
        int32_t partial;
        int32_t openNote;
    };

    inline constexpr PartialRow TrumpetPartialNotes[] {
        { 58, 2, 58 }, { 65, 3, 65 }, { 70, 4, 70 }, { 74, 5, 74 }, { 77, 6, 77 }, { 82, 8, 82 },
    };

    // Partials 7, 11, 13 and 14 are out of tune on the horn and never chosen.
    inline constexpr PartialRow HornPartialNotes[] {
        { 41, 2, 41 }, { 48, 3, 48 }, { 53, 4, 53 }, { 57, 5, 57 }, { 60, 6, 60 }, { 65, 8, 65 },
        { 67, 9, 67 }, { 69, 10, 69 }, { 72, 12, 72 }, { 76, 15, 76 }, { 77, 16, 77 },
    };

    // The valve mask for a note d = 0..6 semitones below the open note of its partial (bit 0 = valve 1).
    inline constexpr uint32_t ValveChart[7] { 0, 2, 1, 3, 6, 5, 7 };

    // What differs between the three-valve instruments: their fingering and the feel of their valves.
    struct ValvedInstrument
    {
        const PartialRow* partials;
        int32_t partialCount;
        int32_t lowNote;
        int32_t highNote;
        double travelSeconds[3];
        int32_t preparedNote;
        double highModeGainBase;
    };

    inline constexpr ValvedInstrument trumpetValves { TrumpetPartialNotes, 6, 52, 82, { 0.0026, 0.0022, 0.003 }, 58, 3.45 };
    inline constexpr ValvedInstrument flugelhornValves { TrumpetPartialNotes, 6, 52, 82, { 0.0029, 0.0024, 0.0033 }, 58,
                                                         3.38 };
    inline constexpr ValvedInstrument hornValves { HornPartialNotes, 11, 35, 77, { 0.0034, 0.0028, 0.0038 }, 41, 3.28 };

    // The three valves of a trumpet, flugelhorn or horn: the fingering chosen for a note and the valves' travel
    // towards it. Half-pressed valves lower the open partial by an intermediate amount, so a slur across a valve
    // change slides for a few milliseconds.
    struct ValveBlock
    {
        static constexpr int controlPeriod = 16;

        // Every valve up, the fingering of the instrument's resting note.
        void Prepare (const ValvedInstrument& instrument, double rate);

        // The partial for pitch, with the mask it needs requested. A continuing note keeps its fingered note while
        // the pitch stays within 0.6 semitone of it; a note from silence puts the valves down at once.
        int32_t Finger (const ValvedInstrument& instrument, double pitch, bool continuing, bool fromSilence);

        // One control update of the valves' travel; true when they were moving, so that the bore is retuned.
        bool Glide();

        void Recompute();

        // The three positions in eighths, three bits each from valve 1 up, for the panel's picture.
        uint32_t KeyState() const;

        double valve1 = 0.0, valve2 = 0.0, valve3 = 0.0;
        double glide1 = 0.0, glide2 = 0.0, glide3 = 0.0;
        uint32_t targetMask = 0;
        uint8_t moving = 0;
        int32_t fingeredNote = 0;
        double highModeGainBase = 0.0;
        double highModeGain = 0.0;
        double valveTranspose = 0.0;
    };
}

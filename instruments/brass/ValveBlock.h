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

    // The BBb tuba's partials from its pedal; 7 and 11 are never chosen.
    inline constexpr PartialRow TubaPartialNotes[] {
        { 22, 1, 22 }, { 34, 2, 34 }, { 41, 3, 41 }, { 46, 4, 46 }, { 50, 5, 50 },
        { 53, 6, 53 }, { 58, 8, 58 }, { 60, 9, 60 }, { 62, 10, 62 }, { 65, 12, 65 },
    };

    // The F cimbasso's partials from its pedal.
    inline constexpr PartialRow CimbassoPartialNotes[] {
        { 29, 1, 29 }, { 41, 2, 41 }, { 48, 3, 48 }, { 53, 4, 53 }, { 57, 5, 57 }, { 60, 6, 60 },
    };

    // The valve mask for a note d semitones below the open note of its partial (bit 0 = valve 1).
    inline constexpr uint32_t ValveChart[7] { 0, 2, 1, 3, 6, 5, 7 };
    // The fourth valve (bit 3) takes over from five semitones down; the cimbasso's fifth (bit 4) joins it from seven.
    inline constexpr uint32_t TubaValveChart[12] { 0, 2, 1, 3, 6, 8, 10, 9, 11, 14, 13, 15 };
    inline constexpr uint32_t CimbassoValveChart[12] { 0, 2, 1, 3, 6, 8, 10, 24, 25, 27, 29, 31 };

    // What differs between the valved instruments: their fingering, how their valves' tubing adds up, and the feel of
    // their valves.
    struct ValvedInstrument
    {
        const PartialRow* partials;
        int32_t partialCount;
        const uint32_t* chart;
        int32_t valveCount;
        // The cimbasso's tubing lengths add (1 + Σ k·v); the others' valves each lower the horn they are given
        // (Π (1 + k·v)).
        bool summedTubing;
        int32_t lowNote;
        int32_t highNote;
        double travelSeconds[5];
        int32_t preparedNote;
        double highModeGainBase;
    };

    inline constexpr ValvedInstrument trumpetValves { TrumpetPartialNotes, 6, ValveChart, 3, false, 52, 82,
                                                      { 0.0026, 0.0022, 0.003 }, 58, 3.45 };
    inline constexpr ValvedInstrument flugelhornValves { TrumpetPartialNotes, 6, ValveChart, 3, false, 52, 82,
                                                         { 0.0029, 0.0024, 0.0033 }, 58, 3.38 };
    inline constexpr ValvedInstrument hornValves { HornPartialNotes, 11, ValveChart, 3, false, 35, 77,
                                                   { 0.0034, 0.0028, 0.0038 }, 41, 3.28 };
    inline constexpr ValvedInstrument tubaValves { TubaPartialNotes, 10, TubaValveChart, 4, false, 20, 65,
                                                   { 0.0042, 0.0035, 0.0048, 0.0056 }, 34, 3.34 };
    inline constexpr ValvedInstrument cimbassoValves { CimbassoPartialNotes, 6, CimbassoValveChart, 5, true, 28, 60,
                                                       { 0.0041, 0.0034, 0.0044, 0.0052, 0.0048 }, 41, 3.15 };

    // The valves of a trumpet, flugelhorn, horn, tuba or cimbasso: the fingering chosen for a note and the valves'
    // travel towards it. Half-pressed valves lower the open partial by an intermediate amount, so a slur across a
    // valve change slides for a few milliseconds.
    struct ValveBlock
    {
        static constexpr int controlPeriod = 16;
        static constexpr int maxValves = 5;

        // Every valve up, the fingering of the instrument's resting note.
        void Prepare (const ValvedInstrument& instrument, double rate);

        // The partial for pitch, with the mask it needs requested. A continuing note keeps its fingered note while
        // the pitch stays within 0.6 semitone of it; a note from silence puts the valves down at once.
        int32_t Finger (const ValvedInstrument& instrument, double pitch, bool continuing, bool fromSilence);

        // One control update of the valves' travel; true when they were moving, so that the bore is retuned.
        bool Glide();

        void Recompute();

        // The positions in eighths, three bits each from valve 1 up, for the panel's picture.
        uint32_t KeyState() const;

        // How far the bore's partials are pulled from the note, in semitones: a third of the gap between the played
        // pitch and the fingered partial's open note lowered by the valves, bent by the lips within 0.65 semitone.
        double Deviation (const ValvedInstrument& instrument, int32_t partial, double pitch) const;

        double position[maxValves] {};
        double glide[maxValves] {};
        int32_t valveCount = 3;
        uint8_t summedTubing = 0;
        uint32_t targetMask = 0;
        uint8_t moving = 0;
        int32_t fingeredNote = 0;
        double highModeGainBase = 0.0;
        double highModeGain = 0.0;
        double valveTranspose = 0.0;
    };
}

#pragma once

#include <cstdint>

namespace brass
{
    // Open note (slide closed, rotors up) of each bass trombone partial; the 7th is out of tune and never planned.
    inline constexpr int32_t BassTrombonePartialNotes[9] { 0, 34, 46, 53, 58, 62, 65, 0, 70 };

    // The bass trombone's F and Gb rotors and the plan of partial and rotors for a note. The slide covers six
    // semitones of each partial; the rotors extend the low partials down to the pedal range. Both rotors together
    // lower by exactly eight semitones.
    struct RotorValves
    {
        static constexpr int controlPeriod = 16;

        void Prepare (double rate);

        // The partial for pitch p (already clamped to the instrument's range). A continuing note keeps its plan
        // within 0.6 semitone, and keeps its partial and rotors while the slide still reaches the note; a fresh
        // note puts the rotors down at once.
        int32_t Plan (double p, bool continuing, bool fresh, int32_t partial);

        // One control update of the rotors' travel; true when they were moving, so that the bore is retuned.
        bool Glide();

        // The tube length of the rotors at positions f and gb, relative to the open horn.
        static double LengthFactor (double f, double gb);
        static double HighModeGain (double f, double gb);

        double valveF = 0.0, valveGb = 0.0;
        double glideF = 0.0, glideGb = 0.0;
        uint32_t targetMask = 0;
        uint8_t moving = 0;
        int32_t fingeredNote = 46;
        int32_t planPartial = 2;
        double valveLengthTarget = 1.0;
        double valveLengthCurrent = 1.0;
        double highModeGain = 3.23;
    };
}

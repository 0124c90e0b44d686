#pragma once

#include "instruments/brass/BassTrombone.h"
#include "instruments/brass/Cimbasso.h"
#include "instruments/brass/FlugelhornVoice.h"
#include "instruments/brass/FrenchHornVoice.h"
#include "instruments/brass/TenorTromboneVoice.h"
#include "instruments/brass/TrumpetVoice.h"
#include "instruments/brass/TubaVoice.h"

#include <array>
#include <cstdint>

struct StringBuffer;

namespace brass
{
    enum BrassInstrument : int32_t
    {
        tuba = 0,
        cimbasso,
        bassTrombone,
        tenorTrombone,
        frenchHorn,
        flugelhorn,
        trumpet,
        instrumentCount
    };

    struct BrassInstrumentRow
    {
        const char* name;
        const char* shortName;
        int32_t low;
        int32_t high;
    };
    extern const BrassInstrumentRow brassInstruments[instrumentCount];

    // The instrument that plays pitch when `wanted` is asked for: wanted within its concert range, else the nearest
    // instrument towards the pitch whose range holds it (the lowest or highest when none does).
    int32_t InstrumentForPitch (int32_t wanted, double pitch);

    // One listed note and the knobs evaluated for it.
    struct BrassNoteControl
    {
        int64_t noteId = 0;
        double pitch = 0.0;
        double strike = 0.0;
        uint8_t legato = 0;
        double breath = 0.6;
        double embouchure = 0.5;
        double tongue = 0.6;
        double crescendo = 0.0;
        double vibrato = 0.0;
        double straightMute = 0.0;
        double bellHand = 0.4;
        int32_t age = 0;
        int32_t string = -1;
        double pickAttack = 0.0;
    };

    // One voice slot of the brass section: one voice of every instrument, so that a note moves between instruments
    // without allocating, and the one it left rings out as a tail.
    struct BrassEngineVoice
    {
        void Prepare (double rate);
        // Calls f with the voice of instrument i.
        template <typename F>
        void WithVoice (int32_t i, F&& f)
        {
            switch (i)
            {
                case tuba: f (tubaVoice); break;
                case cimbasso: f (cimbassoVoice); break;
                case bassTrombone: f (bassTromboneVoice); break;
                case tenorTrombone: f (tenorTromboneVoice); break;
                case frenchHorn: f (frenchHornVoice); break;
                case flugelhorn: f (flugelhornVoice); break;
                default: f (trumpetVoice); break;
            }
        }
        bool Sounds (int32_t i);
        bool Busy() { return Sounds (instrument) || tailMask != 0; }
        // Whether the current instrument's voice still holds its note (or let it go under 35 ms ago).
        bool HoldsNote();

        TubaVoice tubaVoice;
        Cimbasso cimbassoVoice;
        BassTrombone bassTromboneVoice;
        TenorTromboneVoice tenorTromboneVoice;
        FrenchHornVoice frenchHornVoice;
        FlugelhornVoice flugelhornVoice;
        TrumpetVoice trumpetVoice;
        StringAttackTracker tracker;
        int32_t instrument = tenorTrombone;
        uint32_t tailMask = 0;
        uint8_t ready = 0;
        int64_t assignedNoteId = 0;
        double assignedPitch = 0.0;
        int32_t assignedAge = 0;
        int32_t assignedString = -1;
        uint8_t hasNote = 0;
    };

    // Ends the note of instrument i and lets it ring out as a tail when it still sounds.
    void ReleaseInstrument (int32_t i, BrassEngineVoice& voice);
    // Silences every instrument voice of the slot at once.
    void ResetBrassVoice (BrassEngineVoice& voice);

    // What the section renders in one block.
    struct BrassBlock
    {
        // Engine voice index -> its note control, or null.
        std::array<const BrassNoteControl*, 8> table {};
        bool poly = false;
        int32_t requested = tenorTrombone;
        double idlePickAttack = 0.0;
        float* out = nullptr;
        int32_t count = 0;
        const StringBuffer* strings = nullptr;
        const float* monoIn = nullptr;
    };

    // The eight voice slots of the "Brass" module with the lead voice's string tracker and the brightness meter.
    // About a megabyte: built off the audio thread by the module's Prepare.
    class BrassEngine
    {
    public:
        static constexpr int32_t voiceCount = 8;

        explicit BrassEngine (double rate);

        // Hands the listed notes (newest first) to voice slots: a slot keeps its note, new notes take a free or the
        // quietest slot (poly) or the lead slot (solo).
        void Assign (const BrassNoteControl* notes, int32_t count, bool poly, BrassBlock& block);
        int32_t ChooseEngineVoice (const BrassNoteControl& note, const BrassBlock& block);
        // Renders the lead slot, meters it, then every other slot that plays, rings or sounds; true when a slot
        // besides the lead rendered.
        bool Render (const BrassBlock& block);
        void RenderEngineVoice (const BrassBlock& block, int32_t a);
        // The lead slot changes to the requested instrument while it is silent and nothing plays.
        void IdleLeadVoice (int32_t requested);
        // Every slot silenced, the lead tracker and the meter cleared.
        void Reset();

        // What the lead slot shows: its pressure, its brightness and its key (slide) state.
        double LeadPressure();
        double Brightness() const;
        uint32_t LeadKeyState();

        std::array<BrassEngineVoice, voiceCount> voices;
        StringAttackTracker leadTracker;
        double meterLength = 0.0;
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, s1 = 0.0, s2 = 0.0;
        double inputMeanSquare = 0.0, highMeanSquare = 0.0;
        int32_t lastSelectedInstrument = tenorTrombone;
        int32_t leadVoice = 0;

    private:
        // The slot the meter followed in the last block; a new lead restarts the meter on its first sample.
        int32_t meteredVoice = 0;

        void Meter (const float* x, int32_t n, bool leadChanged);
        void ClearMeter();
    };
}

#pragma once

#include "instruments/reeds/PickDetector.h"
#include "instruments/reeds/SaxVoice.h"
#include "instruments/reeds/WindVoiceAllocation.h"

#include <cstdint>


namespace reeds
{
    // The saxophones in the order of the instrument knob: baritone, tenor, alto, soprano.
    struct SaxOrder
    {
        static constexpr int32_t count = 4;
        static constexpr int32_t ids[count] = { SaxInstrument::baritone, SaxInstrument::tenor, SaxInstrument::alto,
                                                SaxInstrument::soprano };
        static const char* Name (int32_t position);
        // The knob position of an instrument id; 1 (tenor) for an unknown id.
        static int32_t Position (int32_t id);
    };

    // The saxophone that plays pitch: the preferred one when it covers the pitch (half a semitone beyond its range),
    // else the next one down or up the order that does, or the last one tried.
    int32_t ChooseInstrument (int32_t preferred, double pitch);

    // The eight saxophone voices of a module and their control: allocation of the block's notes, the instrument of
    // each note, attacks, slurs and re-articulations, the pick detectors, and the render of every voice that sounds.
    class SaxSection final : public WindSection
    {
    public:
        struct Slot : WindSlot
        {
            SaxVoice voice;
        };

        using Block = WindBlock;

        void Prepare (double rate) override;
        void Reset() override;
        void StartBlock (const Block& block) override;
        bool FinishBlock (const Block& block) override;
        bool Plays (uint64_t noteId, int32_t age) const override;
        int32_t LeadVoice() const override { return leadVoice; }
        // The saxophone's key is its octave key.
        Lead LeadState() const override;

        Slot slots[windVoiceSlots];
        PickDetector leadDetector;
        int32_t leadVoice = 0;
        int32_t preferredInstrument = 0;
        int32_t assignment[windVoiceSlots] {};
        double rate = 48000.0;

    private:
        void ProcessVoiceBlock (const Block& block, int32_t k);
    };
}

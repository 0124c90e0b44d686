#pragma once

#include "instruments/reeds/PickDetector.h"
#include "instruments/reeds/ReedVoiceBlock.h"
#include "instruments/reeds/WindVoiceAllocation.h"

#include <cstdint>

namespace reeds
{
    // The six reed instruments in the order of the instrument knob, with the id the voices play, the picture's box
    // and the register key's place on it, and the concert range.
    struct ReedInstrument
    {
        int32_t id;
        const char* name;
        float box[4];
        float anchor[2];
        int32_t lowest;
        int32_t highest;

        static constexpr int32_t count = 6;
        static const ReedInstrument& Row (int32_t row);
        // The row of an instrument id; 0 for an unknown id.
        static int32_t RowOf (int32_t id);
    };

    // The eight reed voices of a module: allocation of the block's notes by the saxophone's rules, and each voice's
    // block rendered by RenderReedVoiceBlock, the lead first.
    class ReedSection final : public WindSection
    {
    public:
        void Prepare (double rate) override;
        void Reset() override;
        void StartBlock (const WindBlock& block) override;
        bool FinishBlock (const WindBlock& block) override;
        bool Plays (uint64_t noteId, int32_t age) const override;
        int32_t LeadVoice() const override { return leadVoice; }
        // The reed's key is the lead voice's key level.
        Lead LeadState() const override;

        ReedVoiceSlot slots[windVoiceSlots];
        PickDetector leadDetector;
        int32_t leadVoice = 0;
        int32_t preferredInstrument = 0;
        int32_t assignment[windVoiceSlots] {};
        double rate = 48000.0;

    private:
        ReedBlockContext Context (const WindBlock& block);
    };
}

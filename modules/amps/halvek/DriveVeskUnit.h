#pragma once

#include "modules/amps/VeskUnit.h"

#include <array>
#include <cstdint>

namespace halvek_amp
{
    // The abstract base of the Halvek amp's effect units.
    class VeskEffectUnit : public VeskUnit
    {
    public:
        bool QueryFlag() const override { return false; }
    };

    // An op-amp overdrive with a diode pair in its feedback path, run four times oversampled: drive resistance
    // 51 kOhm to 551 kOhm, a 720 Hz feedback corner, a tone shelf above 700 Hz and a level. Knob block entries 0..3:
    // enable, drive, tone, level. The dry path is the input 32 samples late, lined up with the resampling filters.
    class DriveVeskUnit final : public VeskEffectUnit
    {
    public:
        static constexpr int32_t firLength = 129;
        static constexpr int32_t delay = 32;

        explicit DriveVeskUnit (double sampleRate);

        const VeskNoteList* Process (const VeskNoteList* notes, const VeskUnitFrame* input, const float* knobs,
                                     VeskUnitFrame* output) override;
        // Back to the state after construction: silent filters, controls taken from the next block without ramps.
        void Reset();

        // v >= 0 with W sinh(v / 0.045) + v = |x|, signed as x; steps receives the Newton steps taken (at most 8).
        static double SolveDiode (double x, double w, int32_t* steps = nullptr);
        // The op-amp stage's gain R / 4700 at a drive setting.
        static double DriveGain (double drive);
        const std::array<double, firLength>& Taps() const { return taps; }
        double WetAmount() const { return wet; }

    private:
        struct Channel
        {
            // Newest first from inputIndex; every value stored twice, one ring length apart.
            std::array<double, 2 * (delay + 1)> input {};
            int32_t inputIndex = 0;
            double l20 = 0.0, l720 = 0.0, a = 0.0, b = 0.0, c = 0.0, d = 0.0;
            std::array<double, 2 * firLength> oversampled {};
            int32_t oversampledIndex = 0;
            std::array<float, 128> out {};
        };

        double SubSample (Channel& channel, double u, double gain, double w, double toneFactor) noexcept;

        std::array<double, firLength> taps {};
        double smoothing, rampStep, highPass, feedbackCorner, opAmpLimit, toneSplit, toneLowPass, dcBlock;
        double wet = 0.0, drive = 0.0, tone = 0.0, level = 0.0;
        bool firstCall = true;
        std::array<Channel, VeskUnitFrame::maxChannels> channels {};
    };
}

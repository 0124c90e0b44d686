#pragma once

#include "modules/amps/VeskUnit.h"
#include "modules/amps/halvek/DriveVeskUnit.h"
#include "modules/amps/halvek/OctaveBank.h"
#include "modules/amps/halvek/StringSplitter.h"

#include <array>
#include <cstdint>
#include <memory>

namespace halvek_amp
{
    // The knob block entries the unit reads (the Halvek Amp module's parameter indexes).
    enum HalvekAmpKnob : int32_t
    {
        enableKnob = 0,
        retuneKnob = 7,
        octaveDropKnob = 8,
        driveKnob = 9,
        toneKnob = 10
    };

    // The Halvek amp's processing: the block's audio mixed to mono, optionally dropped an octave, driven and
    // blended with the dry sound at matched loudness, then split into note tracks; the output is the string plane.
    // The notes it returns follow what is heard: an octave down with Octave Drop, at the retuned pitches with Re-Tune.
    class HalvekAmpVeskUnit final : public VeskUnit
    {
    public:
        static constexpr int32_t dryDelay = DriveVeskUnit::delay;

        struct State
        {
            explicit State (double sampleRate);

            double rate;
            OctaveBank octaves;
            DriveVeskUnit drive;
            StringSplitter splitter;
            // The drive blend: the clamped mono input 32 samples back, the dry, wet and cross powers and the blend.
            std::array<float, dryDelay> dryRing {};
            int32_t dryIndex = 0;
            double dryPower = 0.0, wetPower = 0.0, crossPower = 0.0;
            double blend = 0.0;
            bool blendStarted = false;
            double powerSmoothing, blendSmoothing;
            std::array<float, 128> blended {};
            std::array<float, 128> mono {};
            VeskNoteList notes;
            // 0 makes the next processed block start from a reset.
            int32_t channels = 0;
        };

        // Throws std::invalid_argument "VeskUnit requires sample rate 44100/48000" for any other rate, and
        // std::runtime_error "Could not prepare the Halvek Amp splitter." when the splitter refuses.
        explicit HalvekAmpVeskUnit (double sampleRate);

        const VeskNoteList* Process (const VeskNoteList* notes, const VeskUnitFrame* input, const float* knobs,
                                     VeskUnitFrame* output) override;
        bool QueryFlag() const override { return false; }

        // The host restarted its stream: the octave bank starts over and the next block resets the rest.
        void ResetStream();
        // The next processed block starts from a reset.
        void ForceReset() { state->channels = 0; }

        const State& GetState() const { return *state; }

    private:
        void Reset();
        void BuildOctaveNotes (const VeskNoteList& input);
        void Blend (const float* wet, int32_t samples, double drive);

        std::unique_ptr<State> state;
    };
}

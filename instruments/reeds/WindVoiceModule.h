#pragma once

#include "instruments/brass/ReedPanel.h"
#include "instruments/reeds/WindVoiceAllocation.h"
#include "modules/framework/AudioBlock.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace reeds
{
    // The block processing shared by the saxophone and reed modules: the knobs evaluated per note, the notes kept
    // (eight, or the newest in mono), the pick input, the section's voices rendered into mono output, the brightness
    // of the lead voice, the knee over several voices and the panel word. The modules differ in their knobs, their
    // note gate, how the instrument knob picks a row and what their section plays.
    class WindVoiceModule : public reed::ReedPanel
    {
    public:
        static constexpr int32_t knobCount = panelKnobCount;

        // Accepts 22050 to 192000 Hz, else every block is silent.
        void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
        SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;

        int32_t Rate() const { return rate; }
        bool Running() const { return running; }

    protected:
        // knobs: the nine knobs' keys, defaults, states and help; helpOrder: the order their help texts are set in;
        // notes from gateLow up to below gateHigh start voices.
        WindVoiceModule (ModuleAPI& moduleApi, int32_t instrumentCount, const Knob* knobs,
                         std::initializer_list<int32_t> helpOrder, float gateLow, float gateHigh,
                         std::unique_ptr<WindSection> voices);

        // The panel row that an instrument-knob value selects through its source (cabled or not).
        virtual int32_t KnobRow (float value, const ModulationSource& source) const = 0;
        // The instrument id of a row, as the section takes it.
        virtual int32_t RowInstrument (int32_t row) const = 0;
        // Without notes, whether the key state stays as it was rather than following the lead voice.
        virtual bool KeyStateHeldWithoutNotes() const = 0;

        std::unique_ptr<WindSection> section;

    private:
        void MeasureBrightness (const float* out, int32_t count, bool leadChanged);

        const float gateLow, gateHigh;
        int32_t rate = 0;
        bool prepared = false;
        bool running = false;

        // Brightness of the lead voice: the mean squares of the output and of its 1600 Hz high-pass.
        double smoothingLength = 0.0;
        double hb0 = 0.0, hb1 = 0.0, hb2 = 0.0, ha1 = 0.0, ha2 = 0.0, hs1 = 0.0, hs2 = 0.0;
        double msFull = 0.0, msHigh = 0.0;

        std::array<const SkelmorFrame::Voice*, windVoiceSlots> listed {};
        std::array<NoteControl, windVoiceSlots> controls {};
        // The guitar mixed to mono for the pick: a whole block of the largest size, zeroed before each mix.
        std::array<float, AudioBlock::maxSamples> pickInput {};
    };
}

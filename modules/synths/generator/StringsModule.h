#pragma once

#include "modules/effects/ladder/VALadder.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/synths/generator/BaseMOD.h"

#include <array>
#include <cstdint>
#include <vector>

// Takes every fourth sample of a 4× oversampled signal through a second-order interpolating step, so the output
// lags the input by one output sample.
struct FractionalDecimator
{
    float Step (float y);

    float step = 0.25f;
    float position = 0.0f;
    float previous = 0.0f;
    float lastInput = 0.0f;
    float pending = 0.0f;
};

// "Test Synth": the reference MPE instrument. Each note plays a PADsynth wavetable of its own (notes 28..91, built
// once when the module is made) at the tracked pitch, its level from PRESSURE and a resonant ladder's cutoff from
// BRIGHTNESS; GLIDE bends it by up to a semitone.
class StringsModule final : public BaseMOD
{
public:
    static constexpr int32_t firstNote = 28;
    static constexpr int32_t lastNote = 91;
    static constexpr int32_t tableCount = lastNote - firstNote + 1;
    static constexpr int32_t tableLength = 1 << 18;
    static constexpr int32_t rightOffset = 100000;

    class PadVoice final : public GeneratorVoice
    {
    public:
        PadVoice() = default;
        // Sets the voice up for a new note.
        void Start (StringsModule& module, const SkelmorFrame::Voice& note);

        void Update (const SkelmorFrame::Voice& note, float strike, float pressure, float brightness,
                     float glide) override;
        std::pair<float, float> RenderSample (double, double) override { return { 0.0f, 0.0f }; }
        void RenderBlock (const SkelmorFrame::Voice* note, StereoBuffer& out, const float* level, const float* cutoff,
                          int32_t n) override;

        int32_t Note() const { return note; }
        double Ratio() const { return ratio; }

    private:
        StringsModule* owner = nullptr;
        FractionalDecimator leftDecimator, rightDecimator;
        VALadder leftFilter, rightFilter;
        double phase = 1330.0;
        int32_t note = 0;
        double ratio = 1.0;
    };

    explicit StringsModule (ModuleAPI& moduleApi);

    GeneratorVoice* CreateVoice (const SkelmorFrame::Voice& note) override;
    void DrawHeader (const std::string& title) override;

    // The harmonics of a table reach up to 20 kHz from one semitone above its note.
    static int32_t HarmonicLimit (int32_t note);
    // Table of note (28..91); empty when no table was built.
    const float* Table (int32_t note) const;
    // The engine rate the tables were built for.
    double TableRate() const { return tableRate; }

private:
    double tableRate = 0.0;
    std::vector<float> tables;
    std::array<PadVoice, maxVoices> pool;
    // One voice's oversampled input at a time.
    std::array<float, 4 * AudioBlock::maxSamples> oversampledLeft {}, oversampledRight {};
};

// The rack node "Test Synth".
class StringsProcessor final : public ModuleHostProcessor
{
public:
    StringsProcessor (ModuleAPI& motherApi, PluginHostID hostId);

    StringsModule& GetSynth() const { return *static_cast<StringsModule*> (module); }
};

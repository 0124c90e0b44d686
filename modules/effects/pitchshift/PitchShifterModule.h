#pragma once

#include "dsp/pitchshift/BlockPitchShifter.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <cstdint>
#include <string>

struct LoadData;

// "Pitch Shifter": transposes the chain by -12 to +12 semitones (PITCH = 24 v - 12) without changing its duration.
// The block leaves as mono, shifted after the shifter's delay; blocks over 128 samples pass untouched.
class PitchShifterModule final : public SkelmorModule
{
public:
    static constexpr int32_t pitchParameter = 1;
    static constexpr float defaultPitch = 0.5f;

    explicit PitchShifterModule (ModuleAPI& moduleApi);

    // Builds the shifter for the rate, off the audio thread.
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // The whole semitone nearest the knob's shift, "-12" to "12".
    static std::string PitchText (float value);
    // The knob's target shift in semitones; below 0 counts as 0.
    static float TargetShift (float value);
    float GetSmoothedShift() const { return smoothedShift; }
    const BlockPitchShifter& GetShifter() const { return shifter; }

private:
    BlockPitchShifter shifter;
    float smoothedShift = 0.0f;
};

// The rack node "Pitch Shifter".
class PitchShifterProcessor final : public ModuleHostProcessor
{
public:
    // A saved state, when given, replaces the default.
    PitchShifterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    PitchShifterModule& GetPitchShifter() const { return *static_cast<PitchShifterModule*> (module); }
};

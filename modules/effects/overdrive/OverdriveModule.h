#pragma once

#include "modules/effects/overdrive/Nonlinearities.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct LoadData;

// The oversampled curve stage of one channel count: a 2x half-band oversampler and a first-order anti-aliased tanh
// per channel.
class OverdriveState
{
public:
    static constexpr int factorExponent = 1;

    OverdriveState (int channels, double sampleRate, int maxBlockSize);

    // Fresh curve memories and oversampler filters.
    void Reset();
    // The channels of the block, in place; blocks up to the size given at construction.
    void Process (juce::dsp::AudioBlock<float> block);
    int GetLatencySamples() const;
    int ChannelCount() const { return channels; }

private:
    int channels;
    juce::dsp::Oversampling<float> oversampler;
    std::vector<std::unique_ptr<BaseNL>> curves;
};

// "Overdrive": DRIVE (0 to 40 dB) into the saturating curve, then a make-up gain that returns a sample of 0.05 at the
// level it came in with. Processes mono, stereo and eight-channel blocks in place; other layouts pass unchanged.
class OverdriveModule final : public SkelmorModule
{
public:
    static constexpr int32_t driveParameter = 1;
    static constexpr float defaultDrive = 0.1f;
    static constexpr double unityLevel = 0.05;

    explicit OverdriveModule (ModuleAPI& moduleApi);

    bool IsNoteEffect() const override { return true; }
    // Builds the states for one, two and eight channels, so that the audio thread only switches between them.
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    // The knobs' values and cables, which the rack's patch would otherwise lose.
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // "4dB" for 0.1: the nearest whole dB with the unit and no space.
    static std::string DriveText (float value);
    // The oversampler's delay at the block rate; 0 before Prepare.
    int GetLatencySamples() const;
    double GetSmoothedGain() const { return smoothedGain; }

private:
    OverdriveState* StateFor (int channels);

    double sampleRate = 0.0;
    double smoothedGain = 0.0;
    std::array<std::unique_ptr<OverdriveState>, 3> states;
    OverdriveState* active = nullptr;
};

// The rack node "Overdrive".
class OverdriveProcessor final : public ModuleHostProcessor
{
public:
    // A saved state, when given, replaces the defaults.
    OverdriveProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    OverdriveModule& GetOverdrive() const { return *static_cast<OverdriveModule*> (module); }
};

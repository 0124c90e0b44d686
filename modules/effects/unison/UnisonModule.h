#pragma once

#include "modules/effects/unison/UnisonVeskUnit.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <cstdint>
#include <memory>
#include <string>

struct LoadData;

// "Stereo Unison": every note of a six-string block becomes an ensemble of 4 or 8 players spread in stereo (see
// UnisonVeskUnit); every other block leaves in its dry stereo form, as does everything at rates other than 44.1 and
// 48 kHz.
class UnisonModule final : public SkelmorModule
{
public:
    static constexpr int32_t parameterCount = UnisonVeskUnit::parameterCount;
    static constexpr const char* keys[parameterCount] = { "enable",     "players", "pitchdrift", "stagger",
                                                          "leveldrift", "width",   "mix" };
    static constexpr const char* labels[parameterCount] = { "Enable",      "Players", "Pitch Drift", "Stagger",
                                                            "Level Drift", "Width",   "Mix" };

    explicit UnisonModule (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // The knob's text for parameter 1 to 6 at a value 0..1: "4", "3.0 ct", "25.0 ms", "0.75 dB", "85%".
    static std::string ParameterText (int32_t index, float value);
    bool IsReady() const { return ready; }
    const UnisonVeskUnit& GetUnit() const { return *unit; }

private:
    std::unique_ptr<UnisonVeskUnit> unit;
    bool ready = false;
};

// The rack node "Stereo Unison"; it takes six-string blocks.
class StereoUnisonProcessor final : public ModuleHostProcessor
{
public:
    // A saved state, when given, replaces the defaults.
    StereoUnisonProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    ProcessorCapabilities GetCapabilities() override;
    UnisonModule& GetUnison() const { return *static_cast<UnisonModule*> (module); }
};

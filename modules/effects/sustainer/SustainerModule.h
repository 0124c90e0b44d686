#pragma once

#include "modules/effects/sustainer/SustainDisplay.h"
#include "modules/effects/sustainer/SustainFrameState.h"
#include "modules/effects/sustainer/SustainVeskUnit.h"
#include "modules/framework/HostStreamReset.h"
#include "modules/framework/SkelmorModule.h"

#include <cstdint>
#include <memory>
#include <string>

class TextTreeNode;

// The sustainer: after a string splitter (a six-string block) every string that falls below the threshold keeps
// sounding from a captured grain of its tone, decaying at the set rate, or held by freeze, while the notes of those
// strings stay in the frame for the instruments after it; without a string plane it holds the tracked notes
// themselves. Mode 0 is "Halvek Sustainer"; modes 1 and 2 serve the older "sustainer" and "freeze" kinds, which
// start switched off and without decay.
class SustainerModule final : public SkelmorModule, public HostStreamReset
{
public:
    static constexpr int32_t enableParameter = 0;
    static constexpr int32_t decayParameter = 1;
    static constexpr int32_t captureParameter = 2;
    static constexpr int32_t releaseParameter = 3;
    static constexpr int32_t thresholdParameter = 4;
    static constexpr int32_t freezeParameter = 6;
    static constexpr int32_t knobCount = 7;

    struct ParameterRow
    {
        int32_t index;
        const char* key;
        const char* label;
    };
    static constexpr ParameterRow parameterTable[] = { { 0, "enable", "Enable" },       { 1, "decay", "Decay" },
                                                       { 2, "capture", "Capture" },     { 3, "release", "Release" },
                                                       { 4, "threshold", "Threshold" }, { 6, "freeze", "Freeze" } };

    SustainerModule (ModuleAPI& moduleApi, int32_t mode);
    ~SustainerModule() override;

    bool IsBeforeInstrument() const override { return true; }
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    void ResetHostStream() override;

    // The knob's text at a value 0..1 for parameters 1 to 4 and 6 (empty for others): "3.0 dB/s", "60 ms",
    // "150 ms", "-36.0 dBFS", "OFF"; under the piano decay curve the decay shows its fall time, "0.01 s" at 0.
    std::string ParameterText (int32_t index, float value) const;
    // Decay in dB per second for a decay knob value: 12 v, or under the piano curve a 60 dB fall over
    // max(10 v², 0.01) seconds.
    double DecayOf (float value) const;

    int32_t GetMode() const { return mode; }
    // 0 none, 1 the older "sustainer" kind, 2 the older "freeze" kind.
    int32_t GetLegacyName() const { return legacyName; }
    bool UsesPianoDecayCurve() const { return pianoDecayCurve; }
    const SustainVeskUnit& GetEngine() const { return *engine; }
    const SustainFrameState& GetFrameState() const { return *frameState; }
    SustainDisplayChannel& GetDisplay() { return display; }
    // What the face drew last: the snapshot it holds and the id shown in each meter column.
    const SustainDisplaySnapshot& GetFaceSnapshot() const { return faceSnapshot; }
    const uint64_t* GetFaceColumns() const { return faceColumns; }

private:
    void ReadLegacyParameter (const TextTreeNode& node, const char* key, int32_t index);
    float FaceValue (int32_t index);
    void DrawMeters (const Sprite& area, RenderLoop& loop);

    const int32_t mode;
    int32_t legacyName;
    bool pianoDecayCurve = false;
    SustainDisplayChannel display;
    std::unique_ptr<SustainVeskUnit> engine;
    std::unique_ptr<SustainFrameState> frameState;
    // The block's string plane after the engine: the engine's output copied here.
    std::unique_ptr<StringBuffer> stringFrame;
    SustainDisplaySnapshot snapshot;
    SustainDisplaySnapshot faceSnapshot;
    uint64_t faceColumns[SustainDisplaySnapshot::recordCount] {};
    Texture* meterTexture = nullptr;
};

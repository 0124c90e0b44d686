#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "rack_api/SkelmorFrame.h"

#include <cstdint>

struct LoadData;

// "Harmonics": eight level sliders, one per harmonic of the played note (root, octave, fifth, octave, third, fifth,
// flat seventh, highs), for the modules further down the chain to read. Notes and audio pass unchanged; the face
// shows each slider as it evaluates for the loudest note of the last frame.
class HalvekHarmonicsModule final : public SkelmorModule
{
public:
    static constexpr int32_t firstLevelParameter = 1;
    static constexpr int32_t levelCount = 8;

    explicit HalvekHarmonicsModule (ModuleAPI& moduleApi);

    bool IsBeforeInstrument() const override { return true; }
    void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    // Picks the lead voice for the face, under the node's module lock.
    void ObserveFrame (SkelmorFrame* frame) override;
    SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer&) override { return true; }
    bool LoadState (const LoadData&) override { return true; }
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Of the last observed frame: the first voice, or a later one whose newest pressure is above 1 and above every
    // earlier one's; the default voice for an empty frame.
    const SkelmorFrame::Voice& LeadVoice() const { return leadVoice; }
    // Slider i (0 to 7) as the face shows it: evaluated for the lead voice, 0 when that gives no value.
    float SliderValue (int32_t i);

private:
    double sampleRate = 0.0;
    Texture* grooveTexture = nullptr;
    Texture* stripTexture = nullptr;
    SkelmorFrame::Voice leadVoice;
    SkelmorFrame output;
};

class HalvekHarmonicsProcessor final : public ModuleHostProcessor
{
public:
    HalvekHarmonicsProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    HalvekHarmonicsModule& GetHarmonics() const { return *static_cast<HalvekHarmonicsModule*> (module); }
};

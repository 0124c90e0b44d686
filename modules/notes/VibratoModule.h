#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "rack_api/SkelmorFrame.h"

#include <cstdint>

// "Vibrato": a sine vibrato on every note's pitch after an onset delay, its ONSET, SPEED and AMOUNT knobs read per
// note (so note-driven sources may set them). A new note at a sounding note's rounded pitch replaces it. With the
// switch on and eight-channel audio each string's audio gets the vibrato of the string's first note.
class VibratoModule final : public SkelmorModule
{
public:
    static constexpr int32_t onsetParameter = 1;
    static constexpr int32_t speedParameter = 2;
    static constexpr int32_t amountParameter = 3;

    explicit VibratoModule (ModuleAPI& moduleApi);

    bool IsNoteEffect() const override { return true; }
    void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
    void ObserveFrame (SkelmorFrame* output) override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 1.5f, 0, 0xff000000 }; }

    // The voice's pitch offset in semitones from the knobs of one side, at the given play-head time.
    float Offset (const SkelmorFrame::Voice& voice, bool audioSide, double clock);

private:
    int32_t sampleRate = 0;
    SkelmorFrame output;
    // Written after a block while the face is not drawn, read by the face.
    SkelmorFrame::Voice displayVoice;
    double clock = 0.0;
};

class VibratoProcessor final : public ModuleHostProcessor
{
public:
    VibratoProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    ProcessorCapabilities GetCapabilities() override;
    VibratoModule& GetVibrato() const { return *static_cast<VibratoModule*> (module); }
};

#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/notes/VoiceTransformerModule.h"

#include <cstdint>
#include <string>

// "Transposer": moves every note by semitones, octaves and cents. A note's key moves by the nearest whole semitone
// when it starts, its pitch follows the interval every frame; on eight-channel audio the interval goes to the output
// stage's string shifters as the global shift.
class TransposeModule final : public VoiceTransformerModule
{
public:
    static constexpr int32_t semitonesParameter = 1;
    static constexpr int32_t centsParameter = 2;
    static constexpr int32_t octavesParameter = 3;

    explicit TransposeModule (ModuleAPI& moduleApi);

    bool IsNoteEffect() const override { return true; }
    bool IsBeforeInstrument() const override { return true; }
    SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // The interval in semitones from the knobs of one side.
    double Interval (bool audioSide);

private:
    void ComputeVoiceShift (bool on, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& copy) override;
    void TransformVoice (bool on, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& held, float msPerStep) override;
};

class TransposeProcessor final : public ModuleHostProcessor
{
public:
    TransposeProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    ProcessorCapabilities GetCapabilities() override;
    TransposeModule& GetTranspose() const { return *static_cast<TransposeModule*> (module); }
};

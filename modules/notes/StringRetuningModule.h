#pragma once

#include "modules/notes/NoteModuleProcessors.h"
#include "modules/notes/VoiceTransformerModule.h"

#include <cstdint>

// "String Retuning": every string by its own semitones and cents, as if it were tuned differently. A note keeps its
// string's shift from start to end, its key moved by the nearest whole semitone; on eight-channel audio each string's
// shift goes to the output stage's shifter of that string.
class StringRetuningModule final : public VoiceTransformerModule
{
public:
    static constexpr int32_t stringCount = 6;
    static constexpr int32_t firstSemitonesParameter = 8;
    static constexpr int32_t firstCentsParameter = 14;

    explicit StringRetuningModule (ModuleAPI& moduleApi);

    bool IsNoteEffect() const override { return true; }
    bool UsesStrings() const override { return true; }
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& title) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // Whole semitones and cents of a string from the knobs of one side.
    int32_t Semitones (int32_t string, bool audioSide);
    int32_t Cents (int32_t string, bool audioSide);
    // Whether a held voice sounded on the string in the last block (while switched on).
    bool StringInUse (int32_t string) const { return stringInUse[string] != 0; }

private:
    void ComputeVoiceShift (bool on, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& copy) override;
    void TransformVoice (bool on, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& held, float msPerStep) override;
    // The string's shift in semitones from the audio-side knobs.
    float Shift (int32_t string);

    uint8_t stringInUse[stringCount] {};
};

class StringRetuningProcessor final : public StringPitchModifier
{
public:
    StringRetuningProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    StringRetuningModule& GetRetuning() const { return *static_cast<StringRetuningModule*> (module); }
};

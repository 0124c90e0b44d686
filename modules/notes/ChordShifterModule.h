#pragma once

#include "modules/notes/NoteModuleProcessors.h"
#include "modules/notes/VoiceTransformerModule.h"

#include <atomic>
#include <cstdint>

// The shift in semitones and the level factor of one string at the pedal's position.
struct PedalShift
{
    float shift = 0.0f;
    float gain = 1.0f;
};

// "Chord Shifter", played with a pedal: every string has a heel, a middle and a toe interval (or off), and the
// pedal glides each string's notes between the intervals on either side of it, fading a string out towards a
// position where it is off. Notes are moved only for a guitar with string separation (instrument 17); on
// eight-channel audio each string's shift and level go to the output stage's shifter of that string.
class ChordShifterModule final : public VoiceTransformerModule
{
public:
    static constexpr int32_t stringCount = 6;
    static constexpr int32_t pedalParameter = 0;
    static constexpr int32_t firstHeelParameter = 2;
    static constexpr int32_t firstMiddleParameter = 8;
    static constexpr int32_t firstToeParameter = 14;
    static constexpr int32_t off = -13;
    static constexpr int32_t separatedGuitar = 17;

    explicit ChordShifterModule (ModuleAPI& moduleApi);

    bool IsNoteEffect() const override { return true; }
    bool UsesStrings() const override { return true; }
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& title) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // The interval of a pedal position's knob (parameter index) in whole semitones, off as -13.
    int32_t Interval (int32_t parameter, bool audioSide);
    // The string's shift and level from the audio-side knobs; (0, 1) for a string outside 0..5.
    PedalShift Pedal (int32_t string);
    // Whether a held voice on the string sounded in the zone of the position (0 heel, 1 middle, 2 toe) last block.
    bool ZoneLit (int32_t position, int32_t string) const { return zones[position][string].load (std::memory_order_relaxed); }

private:
    void ComputeVoiceShift (bool on, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& copy) override;
    void TransformVoice (bool on, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& held, float msPerStep) override;

    std::atomic<bool> zones[3][stringCount] {};
};

class ChordShifterProcessor final : public StringPitchModifier
{
public:
    ChordShifterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    ChordShifterModule& GetChordShifter() const { return *static_cast<ChordShifterModule*> (module); }
};

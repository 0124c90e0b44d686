#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"

#include <atomic>
#include <cstdint>
#include <string>

// Pitch classes here count from A = 0.
std::string KeyName (int32_t pitchClass);
// The letter of the tonic of the major key with the pitch class (A = 0).
char TonicLetter (int32_t key);
// A short note name: the letter letterStep letters above the tonic letter, with a sharp or flat for the black keys
// (C = 0 here); a black key that the letter cannot spell is "?".
std::string SpellPitchClass (int32_t pitchClass, int32_t letterStep, char tonicLetter);

// Names the chord that sounds in each frame, weighing the possible roots against the major key the user chose, and
// shows the key reel and the name. It lives inside the keyboard module, which feeds and draws it. The naming works
// on 12-bit pitch-class masks in fixed storage, so the audio thread neither allocates nor shares anything but atomics.
class ChordNameModule final : public SkelmorModule
{
public:
    static constexpr int32_t qualityCount = 42;
    static constexpr int32_t bareRoot = 41;

    struct Quality
    {
        const char* suffix;
        // Bit i: the interval of i semitones above the root (1..11).
        uint32_t intervals;
    };
    static const Quality& QualityRow (int32_t row);

    struct Chord
    {
        int32_t root = -1;
        int32_t quality = 0;
    };
    // The chord of a set of pitch classes (bit 0 = A) in the major key; root -1 when none is named.
    static Chord NameChord (uint32_t pitchClasses, int32_t key);

    explicit ChordNameModule (ModuleAPI& moduleApi);

    // Names the chord of the frame and hands the frame on unchanged.
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawOverlay (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    bool SaveSettings (ByteBuffer&) override { return false; }
    bool LoadState (const LoadData&) override { return false; }
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 0.0f, 0, 0xff000000 }; }

    int32_t Key() const { return key.load (std::memory_order_relaxed); }
    void SetKey (int32_t pitchClass) { key.store (((pitchClass % 12) + 12) % 12, std::memory_order_relaxed); }
    Chord Named() const;
    // The root's name and the quality's suffix, or empty text for no chord.
    std::string ChordName() const;

    class KeySelector final : public SlotMachineSelector
    {
    public:
        explicit KeySelector (ChordNameModule& owner) : SlotMachineSelector (1), module (owner) {}
        void DrawBackground (Texture* texture, const Style* style) override;
        int32_t Count() override { return 12; }
        std::string ItemText (int32_t item) override { return KeyName (item) + " Major"; }
        void DoAction (int32_t item) override { module.SetKey (item); }
        int32_t Current() override { return module.Key(); }

    private:
        ChordNameModule& module;
    };

    KeySelector keySelector { *this };

private:
    std::atomic<int32_t> key { 3 };
    // Root × 64 + quality row, -1 for none: one word, so the face never pairs a root with another chord's quality.
    std::atomic<int32_t> namedChord { 0 };
    // Drawing thread only.
    std::string chordText;
    Texture* keyReelTexture = nullptr;
    Texture* chordTexture = nullptr;
};

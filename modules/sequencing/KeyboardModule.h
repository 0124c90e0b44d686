#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/sequencing/ChordNameModule.h"
#include "modules/sequencing/LogModule.h"
#include "ui/views/Style.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>

// "Keyboard": shows the notes passing down the chain on a piano (plain, or with the played keys as the voices'
// keys), on a fretboard, on the fretboard with the chosen major key's note names and the chord's name, or shows the
// newest log lines; a click on a drawn piano key plays one note into the chain.
class KeyboardModule final : public SkelmorModule
{
public:
    enum Type : int32_t
    {
        keyboard = 0,
        seeboard = 1,
        fretboard = 2,
        guitarScales = 3,
        logTrouble = 4
    };
    static constexpr int32_t scrollParameter = 1;
    static constexpr int32_t ringCapacity = 100;
    static constexpr int32_t trailCount = 8;
    static constexpr int32_t trailLength = 600;
    static constexpr int32_t stringCount = 6;

    // A press carries the key, its pitch, a strike and a brightness; a release the key and zeros.
    struct MouseNote
    {
        int32_t key = 0;
        float pitch = 0.0f;
        float strike = 0.0f;
        float brightness = 0.0f;
    };

    struct Trail
    {
        int32_t nid = 0;
        int32_t age = 0;
        float level = 0.0f;
        float pitch[trailLength] {};
        int32_t pitchHead = 0;
        float brightness[trailLength] {};
        int32_t brightnessHead = 0;
    };

    // Where a string's finger sits and how far it is bent, as the fretboard faces draw it.
    struct StringView
    {
        float x = 0.0f;
        float bend = 0.0f;
        float level = 0.0f;
        // The rounded newest pitch of the string's note.
        int32_t pitch = 0;
        bool sounding = false;
    };

    explicit KeyboardModule (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    void ObserveFrame (SkelmorFrame* output) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t, Texture*, bool) override {}
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    Style* GetStyle() override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 9.0f, 0, 0xff95a0f0 }; }

    int32_t GetType() const { return type.load (std::memory_order_relaxed); }
    void SetType (int32_t newType);
    int32_t LowestKey() const { return lowestKey.load (std::memory_order_relaxed); }
    int32_t OctaveCount() const { return octaveCount.load (std::memory_order_relaxed); }
    // The octaves a piano drawn into free space of the size shows: 1 to 6.
    static int32_t OctavesFor (float freeWidth, float height);
    // The lowest C at or below the open key, at least 12.
    static int32_t LowestKeyFor (int32_t openKey);
    // Face side (the only producer): false, with the event dropped, when the ring is full.
    bool PushMouseNote (const MouseNote& note);
    // The key the face holds down with the mouse, 0 for none; any thread.
    int32_t HeldMouseKey() const { return heldMouseKey.load (std::memory_order_relaxed); }
    const SkelmorFrame& DisplayFrame() const { return displayFrame; }
    const StringView& String (int32_t s) const { return strings[(size_t) s]; }
    const Trail& TrailSlot (int32_t slot) const { return trails[(size_t) slot]; }
    static constexpr int32_t trailPointCount = 8;
    // A trail's line as the face draws it: (x, y) pairs over the keyboard, the newest first; x is 1 off the keys.
    const float* TrailPoints (int32_t slot) const { return trailPoints[(size_t) slot].data(); }
    // Where a pitch lies across a piano of the octaves from the lowest key (0..1), 1 when it is not on it.
    static float KeyboardPosition (float pitch, int32_t lowest, int32_t octaves);

    class TypeSelector final : public DarkSlotMachineSelector
    {
    public:
        explicit TypeSelector (KeyboardModule& owner) : DarkSlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return 5; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override { return module.GetType(); }

    private:
        KeyboardModule& module;
    };

    ChordNameModule chordNames;
    LogModule log;
    TypeSelector typeSelector { *this };

private:
    void TakeMouseNotes();
    void UpdateTrails();
    void DrawScaleNames();
    void RenderPiano (const Sprite& free, const MouseState& mouse, RenderLoop& loop);
    void RenderFretboard (const Sprite& area, const Sprite& reel, const MouseState& mouse, RenderLoop& loop);
    void ReleaseMouseKey();

    std::atomic<int32_t> type { seeboard };
    std::atomic<int32_t> lowestKey { 36 };
    std::atomic<int32_t> octaveCount { 5 };
    SkelmorFrame frameCopy;
    SkelmorFrame displayFrame;

    std::array<MouseNote, ringCapacity> ring {};
    std::atomic<int32_t> ringRead { 0 };
    std::atomic<int32_t> ringWrite { 0 };

    SkelmorFrame::Voice mouseVoice;
    bool mouseActive = false;
    MouseNote held;
    // Written by the drawing thread only.
    std::atomic<int32_t> heldMouseKey { 0 };

    std::array<Trail, trailCount> trails {};
    std::array<std::array<float, 2 * trailPointCount>, trailCount> trailPoints {};
    std::array<float, trailCount> trailLevels {};
    std::array<int32_t, trailCount> trailIds {};
    // Scatters the trails' heights a little, as a hand does; audio thread only.
    std::minstd_rand trailScatter { 7u };
    std::array<StringView, stringCount> strings {};
    int32_t openKeys[stringCount] { 40, 45, 50, 55, 59, 64 };
    int32_t drawnKey = -1;
    std::atomic<bool> redraw { true };
    // The three points of each string's line, alive until the frame is drawn.
    float stringPoints[stringCount][6] {};

    Style style;
    Texture* background = nullptr;
    Texture* fretboardTexture = nullptr;
    Texture* whiteKey = nullptr;
    Texture* pressedWhiteKey = nullptr;
    Texture* blackKey = nullptr;
    Texture* pressedBlackKey = nullptr;
    Texture* marker = nullptr;
    Texture* octave = nullptr;
    Texture* voiceMarker = nullptr;
    // Set by DrawHeader, cleared by the next drawing of the piano.
    bool firstKeyDrawing = true;
    Texture* typeReel = nullptr;
    Texture* noteNames[12] {};
};

class KeyboardProcessor final : public ModuleHostProcessor
{
public:
    KeyboardProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    KeyboardModule& GetKeyboard() const { return *static_cast<KeyboardModule*> (module); }
};

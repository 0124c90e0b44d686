#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/synths/keyboards/ComboOrganEngine.h"
#include "modules/synths/keyboards/KeyboardInstrumentProcessor.h"
#include "modules/synths/keyboards/TonewheelEngine.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

// "Organ": plays the tracked notes on the tonewheel organ or the combo organ, cross-fading when the model changes,
// each key following its own string's pressure; its stereo output replaces the slot's audio and the notes pass on.
class OrganModule final : public SkelmorModule
{
public:
    static constexpr const char* rackName = "Organ";
    static constexpr int32_t knobCount = 24;

    enum Parameter : int32_t
    {
        enable = 0,
        drawbar16 = 1,
        percussion = 10,
        scanner = 11,
        rotary = 12,
        expression = 13,
        click = 14,
        decay = 15,
        drive = 16,
        model = 17,
        comboSwell = 18,
        boosterKnee = 19,
        comboCircuit = 20,
        toneTabs = 21,
        boosterTabs = 22,
        comboVibrato = 23
    };

    // A reel of named settings over one knob: a plain knob takes the chosen item, a modulated one only shows the
    // item its last evaluated value selects.
    class Choice final : public SkelmorModule::DarkSlotMachineSelector
    {
    public:
        Choice (OrganModule& owner, int32_t parameter, std::initializer_list<const char*> texts);
        int32_t Count() override { return count; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

        OrganModule& owner;
        const int32_t parameter;

    private:
        int32_t count = 0;
        std::array<const char*, 7> texts {};
    };

    static const char* Key (int32_t index);
    static const char* HelpText (int32_t index);
    static float DefaultValue (int32_t index);

    explicit OrganModule (ModuleAPI& moduleApi);

    float GetParameterValue (int32_t index, bool audioSide) override;
    // Builds both engines for a rate of 22050 to 192000 Hz, else none (silence); off the audio thread.
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;

    bool ParameterChanged (int32_t index) override;
    void DrawHeader (const std::string& title) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // The last value the audio thread evaluated for each knob.
    float CachedValue (int32_t index) const { return cache[(size_t) index]; }
    bool HasEngines() const { return tonewheel != nullptr; }
    const TonewheelEngine* Tonewheel() const { return tonewheel.get(); }
    Choice* ChoiceOf (int32_t index) const { return index >= 0 && index < knobCount ? choices[(size_t) index] : nullptr; }
    // The value the face shows: the cached one for a modulated knob, else the knob's own; 0..1.
    float ShownValue (int32_t index);
    const ComboOrganEngine* Combo() const { return combo.get(); }
    float CrossFade() const { return position; }

private:
    // Clamped to 0..1; a value that is not finite counts as 0.
    static float Unit (float value);
    // The knob's value for the leading voice (or without a note), clamped to 0..1, and cached.
    float Evaluate (int32_t index, const SkelmorFrame::Voice* leading);
    // Per-voice levels from the knob's note-driven source, or from the built-in pressure source with the knob
    // setting the whole manual; returns the whole manual's value.
    float EvaluateLevels (int32_t index, const SkelmorFrame::Voice* leading);
    float ForNote (const ModulationSource& source, const SkelmorFrame::Voice& voice) const;
    // A tab mask from its knob: the evaluated value for a plain knob, else the cached one.
    int32_t TabMask (int32_t index, int32_t bits);

    // The face, on the drawing thread.
    void PlaceChoice (Choice& choice, const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    void PlaceDrawbar (int32_t index, const Sprite& column, const MouseState& mouse, RenderLoop& loop);
    void PlaceTabGrid (int32_t index, const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    void DrawTabGrid (int32_t index, Texture* texture, int32_t mask);
    void DrawFootageStrip (const Sprite& area, RenderLoop& loop);
    void DrawSectionLabels (const Sprite& area, int32_t rows, bool combo, RenderLoop& loop);

    ModulationSource pressureSource;
    std::array<float, knobCount> cache {};

    Choice percussionChoice, scannerChoice, rotaryChoice, modelChoice, circuitChoice, vibratoChoice;
    std::array<Choice*, knobCount> choices {};
    Texture* footageTexture = nullptr;
    Texture* labelTexture = nullptr;
    std::array<int32_t, 9> drawnDigits { -1, -1, -1, -1, -1, -1, -1, -1, -1 };
    int32_t drawnToneTabs = -1, drawnBoosterTabs = -1;
    int32_t draggedDrawbar = -1, dragAnchor = 0;
    bool drawnComboMode = false;

    std::unique_ptr<TonewheelEngine> tonewheel;
    std::unique_ptr<ComboOrganEngine> combo;
    float position = 0.0f;
    float fadeStep = 0.0f;
    int32_t rate = 0;
    bool running = false;

    // One block's voices as the engines take them, and the frame voices they came from.
    std::array<KeyboardKeyTracker::Voice, KeyboardKeyTracker::maxVoices> voices {};
    std::array<const SkelmorFrame::Voice*, KeyboardKeyTracker::maxVoices> frameVoices {};
    int32_t voiceCount = 0;
    std::array<float, KeyboardKeyTracker::maxVoices> expressionLevels {}, swellLevels {};
    std::array<float, AudioBlock::maxSamples> guitar {};
    std::array<float, AudioBlock::maxSamples> wheelLeft {}, wheelRight {}, comboLeft {}, comboRight {};
};

using OrganProcessor = KeyboardInstrumentProcessor<OrganModule, 2>;

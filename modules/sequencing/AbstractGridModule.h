#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "rack_api/SkelmorFrame.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>

class ByteBuffer;
struct LoadData;

// Semitones above the root of scale degree -7..+7 (other degrees are clamped) in a seven-note scale.
int32_t DegreeOffset (const int32_t (&scale)[7], int32_t degree);

// The step of a position counted in sixteenths, within the bar of 16 steps; a position before the start (a host's
// pre-roll) falls into the previous bar.
int32_t StepInBar (double sixteenths);

// The common part of the modules that turn a drawn grid into notes: P patterns of R rows by S steps of small
// numbers. The face and the loader write the edit grid; note processing reads a copy taken once per block while
// the face is not drawing. The transport is followed in sixteenth notes and the pattern chosen by parameter 1 comes
// into force at the next bar start.
template <int32_t P, int32_t R, int32_t S>
class AbstractGridModule : public SkelmorModule
{
public:
    static constexpr int32_t patterns = P;
    static constexpr int32_t rows = R;
    static constexpr int32_t steps = S;
    static constexpr int32_t enableParameter = 0;
    static constexpr int32_t patternParameter = 1;

    enum Mode : int32_t
    {
        major = 0,
        minor = 1,
        chromatic = 2,
        drumMap = 3
    };

    AbstractGridModule (ModuleAPI& moduleApi, int32_t maxCellValue);

    void ObserveFrame (SkelmorFrame* output) override;
    void DrawHeader (const std::string& newTitle) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 4.0f, 0, 0xff000000 }; }

    // Note processing's copy of the grid becomes the edited one. Once per block, and when a saved grid was loaded
    // into a module not yet in the chain, so its first block already plays it.
    void HandOverGrid();
    uint8_t EditCell (int32_t pattern, int32_t row, int32_t step) const;
    // Out-of-range cells are ignored.
    void SetEditCell (int32_t pattern, int32_t row, int32_t step, uint8_t value);
    int32_t CurrentPattern() const { return currentPattern.load (std::memory_order_relaxed); }
    int32_t NextPattern() const { return nextPattern.load (std::memory_order_relaxed); }
    // The beat position (quarter notes) as the last block saw it.
    double BeatPosition() const { return beatPosition.load (std::memory_order_relaxed); }
    float MelodyLine (int32_t step) const { return melodyLine[(size_t) step].load (std::memory_order_relaxed); }
    int32_t Pitch() const { return pitch.load (std::memory_order_relaxed); }
    int32_t GetMode() const { return mode.load (std::memory_order_relaxed); }
    // Any thread; taken mod 12 and 0..3.
    void SetPitch (int32_t pitchClass) { pitch.store (((pitchClass % 12) + 12) % 12, std::memory_order_relaxed); }
    void SetMode (int32_t scaleMode) { mode.store (scaleMode >= 0 && scaleMode <= 3 ? scaleMode : 0, std::memory_order_relaxed); }

    // Where the face puts its parts inside the module's rectangle.
    struct FaceLayout
    {
        Sprite grid;
        Sprite Cell (int32_t step, int32_t row) const;
        Sprite PatternButton (int32_t index) const;
        Sprite PlayLine (double beat) const;
        Sprite Switch() const;
        Sprite PitchReel() const;
        Sprite ModeReel() const;
        Sprite area;
    };
    static FaceLayout Layout (const Sprite& area);
    // Whether the face marks the next pattern's button now: always once it is in force, and while pending only in
    // every other tenth of a quarter note.
    bool PatternMarkShown() const;
    // The step the transport stands on as the face shows it.
    int32_t ShownStep() const;

    class PitchSelector final : public DarkSlotMachineSelector
    {
    public:
        explicit PitchSelector (AbstractGridModule& owner) : DarkSlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return 12; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { module.SetPitch (item); }
        int32_t Current() override { return module.Pitch(); }

    private:
        AbstractGridModule& module;
    };

    class ModeSelector final : public DarkSlotMachineSelector
    {
    public:
        explicit ModeSelector (AbstractGridModule& owner) : DarkSlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return 4; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { module.SetMode (item); }
        int32_t Current() override { return module.GetMode(); }

    private:
        AbstractGridModule& module;
    };

    PitchSelector pitchSelector { *this };
    ModeSelector modeSelector { *this };

protected:
    // What the step clock found in this block.
    struct StepClock
    {
        float position = 0.0f;
        bool playing = false;
        bool event = false;
        int32_t step = 0;
    };

    // The block head's first part: the input's block-wide fields into the output frame.
    void TakeFrameFields (const SkelmorFrame* in);
    // True when the key changed since the last block; the output frame is then emptied.
    bool KeyChanged();
    // The pattern parameter 1 asks for, and the step clock of this block. A position before the transport's start
    // makes no step event.
    StepClock ReadStepClock();
    // At a step event on step 0 the next pattern comes into force (the face writes it back into parameter 1); true
    // then.
    bool StartBar (const StepClock& clock);
    // For every step of the current pattern one of its non-empty rows of the edit grid, the lower ones more likely,
    // stored as row + rowOffset; steps without one get emptyValue.
    void DrawMelodyLine (float emptyValue, float rowOffset);
    void FinishBlock (const StepClock& clock);
    // Parameter 0 from the audio side; a value that is not a number counts as on.
    bool OutputOn() const;
    uint8_t AudioCell (int32_t row, int32_t step) const;
    void PlaceKeySelectors (const FaceLayout& layout, const MouseState& mouse, RenderLoop& loop);

    SkelmorFrame outputFrame;
    Texture* pitchReelTexture = nullptr;
    Texture* modeReelTexture = nullptr;
    Texture* playLineTexture = nullptr;
    Texture* patternMarkTexture = nullptr;
    Texture* patternButtonTextures[P] {};
    Texture* backgroundTexture = nullptr;
    Texture* valueOneCellTexture = nullptr;
    Texture* otherValueCellTexture = nullptr;
    Texture* highlightTexture = nullptr;
    Texture* strongHighlightTexture = nullptr;

    std::atomic<int32_t> currentPattern { 0 };
    // The pattern the face last wrote back into parameter 1; drawing thread only.
    int32_t shownPattern = 0;
    std::atomic<int32_t> nextPattern { 0 };
    std::array<uint8_t, P * R * S> audioGrid {};
    // The audio thread reads it when it draws a melody line while the face may be editing it.
    std::array<std::atomic<uint8_t>, P * R * S> editGrid {};
    std::atomic<double> beatPosition { 0.0 };
    float lastStepPosition = 0.0f;
    bool lastPlaying = false;
    const int32_t maxCellValue;
    std::atomic<int32_t> pitch { 0 };
    std::atomic<int32_t> mode { major };
    int32_t lastPitch = 0;
    int32_t lastMode = major;
    std::array<std::atomic<float>, S> melodyLine {};
    // Fixed seed: a patch plays the same figures each time it is loaded.
    std::minstd_rand lineGenerator { 20250611u };

private:
    static constexpr int32_t Index (int32_t pattern, int32_t row, int32_t step) { return (pattern * R + row) * S + step; }
    void DrawCellTextures();
};

extern template class AbstractGridModule<4, 15, 16>;
extern template class AbstractGridModule<4, 5, 16>;

#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"

#include <atomic>
#include <cstdint>

// "Whammy": a pedal knob bends every note between two whole-semitone offsets, FROM (0 down to -12) at the heel and
// TO (0 up to +12) at the toe; the whole pitch history moves, so held notes glide at once, and a starting note's
// key takes the rounded offset. On eight-channel audio the offset goes to the output stage as the global shift.
class HalvekWhammyModule final : public SkelmorModule
{
public:
    static constexpr int32_t pedalParameter = 1;

    explicit HalvekWhammyModule (ModuleAPI& moduleApi);

    bool IsNoteEffect() const override { return true; }
    bool IsBeforeInstrument() const override { return true; }
    void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 2.0f, 0, 0xff000000 }; }

    int32_t From() const { return from.load (std::memory_order_relaxed); }
    int32_t To() const { return to.load (std::memory_order_relaxed); }
    // Any thread; limited to -12..0 and 0..12.
    void SetFrom (int32_t semitones);
    void SetTo (int32_t semitones);
    // The offset in semitones at the pedal's audio-side value.
    double Offset();

    // A reel of FROM 0 .. FROM -12 or TO 0 .. TO +12.
    class RangeSelector final : public SlotMachineSelector
    {
    public:
        RangeSelector (HalvekWhammyModule& owner, bool heelEnd) : SlotMachineSelector (1), module (owner), heel (heelEnd) {}
        int32_t Count() override { return 13; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        HalvekWhammyModule& module;
        bool heel;
    };

    RangeSelector fromSelector { *this, true };
    RangeSelector toSelector { *this, false };

private:
    double sampleRate = 0.0;
    SkelmorFrame output;
    std::atomic<int32_t> from { -12 };
    std::atomic<int32_t> to { 12 };
    Texture* reelTextures[2] {};
};

class HalvekWhammyProcessor final : public ModuleHostProcessor
{
public:
    HalvekWhammyProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    ProcessorCapabilities GetCapabilities() override;
    HalvekWhammyModule& GetWhammy() const { return *static_cast<HalvekWhammyModule*> (module); }
};

#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/midi/FixedIdMap.h"

#include <atomic>
#include <cstdint>

// "Legato": ties consecutive notes together. A note starting within the stealing range of a sounding note takes its
// place as a legato note, and the replaced note comes back when the new one ends while it is still played; a note
// that ends is held at a steady pitch for up to the extension time, cut as soon as another note starts.
class LegatoModule final : public SkelmorModule
{
public:
    static constexpr int32_t enableParameter = 0;
    static constexpr int32_t extensionChoices[] = { 0, 8, 13, 25, 50, 100 };

    LegatoModule (ModuleAPI& moduleApi);

    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 1.5f, 0, 0xff000000 }; }

    // Semitones; 0 replaces only notes of the same rounded pitch.
    int32_t Stealing() const { return stealing.load (std::memory_order_relaxed); }
    // Milliseconds; 0 holds nothing.
    int32_t Extending() const { return extending.load (std::memory_order_relaxed); }
    // Any thread; acts from the next block.
    void SetStealing (int32_t semitones) { stealing.store (semitones, std::memory_order_relaxed); }
    void SetExtending (int32_t milliseconds) { extending.store (milliseconds, std::memory_order_relaxed); }

    // The stealing range (No note stealing, 1 .. 12 semitones) or the extension time; lit while its stage works.
    class RangeSelector final : public SlotMachineSelector
    {
    public:
        RangeSelector (LegatoModule& owner, bool stealingReel) : SlotMachineSelector (1), module (owner), steal (stealingReel) {}
        int32_t Count() override { return steal ? 13 : 6; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;
        float HitTest (const Sprite& area, const MouseState& mouse) override;

    private:
        LegatoModule& module;
        bool steal;
    };

    RangeSelector legatoRangeSelector { *this, true };
    RangeSelector deferredMsSelector { *this, false };

private:
    // Ends a voice of the legato frame; with restore, the note it replaced comes back while still played.
    void EndVoice (int32_t nid, const SkelmorFrame& input, bool restore);
    void Steal (const SkelmorFrame& input);
    void Extend (const SkelmorFrame& input);

    SkelmorFrame legatoFrame;
    SkelmorFrame extendedFrame;
    // The nid of a voice that stole, to the nid of the voice it replaced.
    FixedIdMap<int32_t, 2 * SkelmorFrame::voiceCapacity> stolenVoices;
    // A nid to the blocks it may still be held.
    FixedIdMap<int32_t, SkelmorFrame::voiceCapacity> holdCounts;
    std::atomic<int32_t> stealing { 5 };
    std::atomic<int32_t> extending { 13 };
    std::atomic<bool> stealingActive { false };
    std::atomic<bool> extendingActive { false };
    Texture* reelTextures[2] {};
};

class LegatoProcessor final : public ModuleHostProcessor
{
public:
    LegatoProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    LegatoModule& GetLegato() const { return *static_cast<LegatoModule*> (module); }
};

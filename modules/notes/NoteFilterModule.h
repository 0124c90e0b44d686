#pragma once

#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"

#include <atomic>
#include <cstdint>

class TextTreeNode;

// The common design of the note filters: copies of the notes the rule lets through and of those it drops, each
// note's fate decided in its first frame and kept for its life, so a setting changed while a note sounds never cuts
// it. Parameter 0 switches the rule; while off every new note passes. Parameters 8 and 9 carry the dropped and the
// passing notes as note-frame sources, the only way anything else reaches the dropped ones.
class NoteFilterModule : public SkelmorModule
{
public:
    static constexpr int32_t enableParameter = 0;
    static constexpr int32_t droppedFrameParameter = 8;
    static constexpr int32_t passingFrameParameter = 9;
    static constexpr int32_t guitarInstrument = 17;

    explicit NoteFilterModule (ModuleAPI& moduleApi);

    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;

    const SkelmorFrame& PassingFrame() const { return passingFrame; }
    const SkelmorFrame& DroppedFrame() const { return droppedFrame; }
    // Voices held after the last block; any thread.
    int32_t PassingCount() const { return passingCount.load (std::memory_order_relaxed); }
    int32_t DroppedCount() const { return droppedCount.load (std::memory_order_relaxed); }

protected:
    // The subclass's constructor ends with this: it stores the defaults, then reads the saved state.
    void FinishConstruction (const LoadData& saved);

    // The audio-side value of a parameter at the song position.
    float AudioValue (int32_t index);

    // Before the voices of a block; false hands the input on untouched.
    virtual bool BeginBlock() { return true; }
    // Every input voice of a working block, in order.
    virtual void NoticeVoice (const SkelmorFrame::Voice&) {}
    virtual void EndBlock() {}
    // Whether a starting voice passes while the rule is on.
    virtual bool Passes (const SkelmorFrame::Voice& voice) = 0;
    // Settings lines after "enabled", and one loaded child that is not "enabled".
    virtual void SaveRuleSettings (ByteBuffer&) {}
    virtual void LoadRuleSetting (const TextTreeNode&) {}

    SkelmorFrame droppedFrame;
    SkelmorFrame passingFrame;
    std::atomic<int32_t> droppedCount { 0 };
    std::atomic<int32_t> passingCount { 0 };
};

// The single value of a loaded "key : value" line as a base-10 integer; 0 for anything else.
int32_t ReadSingleInteger (const TextTreeNode& node);

class AudioBlock;

// Zeroes, in an eight-channel block, the first min(count, 256) samples of the channel of every string marked
// silent (channel k: left of pair k / 2 for even k, right for odd). Other layouts are left alone.
void SilenceStringChannels (AudioBlock* audio, const bool (&silent)[6]);

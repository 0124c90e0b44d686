#pragma once

#include "dsp/pitchshift/BlockPitchShifter.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "dsp/pitchshift/RetuneShifter.h"
#include "shell/player/SkelmorPlayer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class ModuleAPI;
struct ChainPlan;

// The output stage: runs the note slots, the track splitter, up to three parallel chains and the master chain as
// the compiled layout plans them, mixes the chains and fades the output during a patch change. Between members it
// adapts the audio to each member and carries out the per-string shifts and gains that note modules requested.
// Its working planes are made once, so a block allocates nothing.
class HalvekAmpWiring : public SkelmorPlayer::OutputProcessing
{
public:
    static constexpr int32_t blockSize = 128;
    static constexpr int32_t masterState = 3;

    struct ChainState
    {
        ChainState();

        int32_t preparedRate = 0;
        // String count, then the open-string keys the shifters were prepared for.
        uint8_t tuning[7] { 6, 40, 45, 50, 55, 59, 64 };
        RetuneShifter stringShifters[6];
        int32_t shifterRate = 0;
        std::unique_ptr<BlockPitchShifter> blockShifter;
        float smoothedShift = 0.0f;
        SkelmorFrame frame;
        // The chain's copy of the input, reused block after block.
        AudioBlock block;
    };

    explicit HalvekAmpWiring (ModuleAPI* moduleApi);

    // Off the audio thread: builds the chains' pitch shifters for the rate.
    void Prepare (double sampleRate) override;
    SkelmorFrame* RunSlotRange (int32_t first, int32_t last, SkelmorPlayer& player, SkelmorFrame* frame, int32_t count,
                                int32_t blockIndex, const int64_t* timeStamp, int32_t sampleRate) override;
    void Process (SkelmorPlayer& player, AudioBlock& input, AudioBlock& output, SkelmorFrame& noteFrame,
                  int32_t blockIndex, float songPosition, const int64_t* timeStamp, int32_t sampleRate) override;
    void HandleNotification (int64_t, int64_t, int64_t, int64_t) override {}

    SkelmorFrame* RunChain (const ChainPlan& plan, SkelmorPlayer& player, AudioBlock& block, SkelmorFrame* frame,
                            ChainState& state, float songPosition, const int64_t* timeStamp, int32_t sampleRate);
    SkelmorFrame* ApplyPendingStringOps (AudioBlock& block, SkelmorFrame* frame, ChainState& state, int32_t sampleRate,
                                         SkelmorPlayer& player, bool optionA);
    // shifts and gains hold six entries, one per string.
    SkelmorFrame* StringPath (float shift, float gain, ChainState& state, AudioBlock& block, SkelmorFrame* frame,
                              const float* stringShifts, const float* stringGains, int32_t sampleRate,
                              SkelmorPlayer& player);

    // Message thread: shows the block error the audio thread met since the last call, if it met one.
    void ShowBlockError() override;

private:
    void CopyInputInto (const AudioBlock& input, AudioBlock& block);
    void StoreChainOutput (AudioBlock& block, int32_t pair);
    void FeedMasterPairs (AudioBlock& output);
    static void FadeOut (AudioBlock& output);

    std::array<ChainState, 4> chainStates;
    ModuleAPI* moduleApi;
    // The audio thread's hand-over of a block error: a text of static storage, or null.
    std::atomic<const char*> blockError { nullptr };
    SkelmorFrame silentFrame;
    MultiChannelBuffer chainOutputs;
    // The empty block that note slots and track-splitter members run on.
    AudioBlock emptyBlock;
};

/*
 * Turns one input block into the rack's output block in a fixed order: note slots, track-splitter
 * members, parallel chains, then the master chain. Each parallel chain works on its own copy of
 * the input and leaves its result in one pair of chainOutputs, which is then mixed to stereo or
 * handed to the master as pairs. Note frames travel beside the audio, and a slot that answers null
 * passes on the frame it was given. ChainState carries shifters and smoothing from block to block,
 * so a chain has to keep its state index while it plays.
 */
#include "shell/player/HalvekAmpWiring.h"

#include "rack_api/ModulationSource.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/RackLayout.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr int32_t firstNoteSlot = 32;
    constexpr int32_t lastNoteSlot = 35;
    constexpr int32_t stringPathTimeSlot = 2;
    constexpr float unitGains[6] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    constexpr float noShifts[6] {};

    // The getters are called for the planes they leave in the block. The layout goes back to none
    // last, because a getter may have set it.
    void MakeWorkingPlanes (AudioBlock& block)
    {
        block.count = HalvekAmpWiring::blockSize;
        block.GetMono();
        block.GetStereo();
        block.EightChannelPlane();
        block.ownedStringPlane = std::make_unique<StringBuffer>();
        block.layout = AudioBlock::none;
    }

    // Makes a reused block look like a fresh one: no layout and silent planes of the given count.
    void ResetWorkingBlock (AudioBlock& block, int32_t count)
    {
        // The constructors have already made these planes, so this allocates only for a block that
        // lacks one.
        if (block.monoPlane == nullptr || block.stereoPlane == nullptr || block.eightChannelPlane == nullptr)
            MakeWorkingPlanes (block);
        block.layout = AudioBlock::none;
        block.count = count;
        std::fill (std::begin (block.monoPlane->samples), std::end (block.monoPlane->samples), 0.0f);
        block.monoPlane->count = count;
        std::fill (std::begin (block.stereoPlane->left), std::end (block.stereoPlane->left), 0.0f);
        std::fill (std::begin (block.stereoPlane->right), std::end (block.stereoPlane->right), 0.0f);
        block.stereoPlane->count = count;
        auto& eight = *block.eightChannelPlane;
        eight.Reset();
        eight.monoPath = false;
        for (auto& pair : eight.pairs)
            pair.count = count;
        eight.count = std::min (count, AudioBlock::maxSamples);
        // Only the pointer in use is dropped. ownedStringPlane stays allocated, so that
        // CopyInputInto can fill it again without touching the heap.
        block.stringPlane = nullptr;
    }

    // Channels lie in pairs, left before right: channel 4 is pairs[2].left and channel 5 is
    // pairs[2].right.
    float* Channel (MultiChannelBuffer& buffer, int32_t channel)
    {
        auto& pair = buffer.pairs[channel / 2];
        return channel % 2 == 0 ? pair.left : pair.right;
    }

    void Scale (float* samples, int32_t n, float gain)
    {
        for (int32_t i = 0; i < n; ++i)
            samples[i] *= gain;
    }

    // The gain falls before each sample, so the first is scaled by 0.96 and the 128th by about
    // 0.005. It starts from 1 in each call, which makes the left and right channels of a pair fade
    // alike.
    void Decay (float* samples, int32_t n)
    {
        float gain = 1.0f;
        for (int32_t i = 0; i < n; ++i)
        {
            gain *= 0.96f;
            samples[i] *= gain;
        }
    }

    int32_t Bounded (int64_t count) { return (int32_t) std::clamp<int64_t> (count, 0, AudioBlock::maxSamples); }

    float ElapsedMilliseconds (int64_t startTicks)
    {
        return (float) ((double) (juce::Time::getHighResolutionTicks() - startTicks)
                        / (double) juce::Time::getHighResolutionTicksPerSecond() * 1000.0);
    }

    // Copies the requests without the audio, and leaves them standing in the source. The pending
    // flag goes along, so the receiving plane's chain carries them out for itself.
    void CopyStringRequests (const MultiChannelBuffer& from, MultiChannelBuffer& to)
    {
        std::copy (std::begin (from.stringPitch), std::end (from.stringPitch), std::begin (to.stringPitch));
        to.gain = from.gain;
        to.shift = from.shift;
        std::copy (std::begin (from.stringGain), std::end (from.stringGain), std::begin (to.stringGain));
        std::copy (std::begin (from.stringShift), std::end (from.stringShift), std::begin (to.stringShift));
        to.pending = from.pending;
        to.monoPath = from.monoPath;
    }
}

HalvekAmpWiring::ChainState::ChainState() : blockShifter (std::make_unique<BlockPitchShifter>())
{
    MakeWorkingPlanes (block);
}

HalvekAmpWiring::HalvekAmpWiring (ModuleAPI* api) : moduleApi (api)
{
    chainOutputs.count = blockSize;
    for (auto& pair : chainOutputs.pairs)
        pair.count = blockSize;
    chainOutputs.Reset();
    MakeWorkingPlanes (emptyBlock);
}

// Covers the master's state as well as the parallel ones. A rate of 48000 is passed on as it is,
// while 96000 reaches the shifters as 0.
void HalvekAmpWiring::Prepare (double sampleRate)
{
    // Process runs only at these rates; a shifter for another would never be used.
    const auto rate = (int32_t) sampleRate;
    for (auto& state : chainStates)
        state.blockShifter->Prepare (rate >= 40000 && rate <= 50000 ? rate : 0);
}

void HalvekAmpWiring::ShowBlockError()
{
    // The exchange takes the text and clears it in one step, so an error is shown once. Of several
    // errors met between two calls only the newest is left, and without a moduleApi the text is
    // dropped.
    if (const char* text = blockError.exchange (nullptr); text != nullptr && moduleApi != nullptr)
        moduleApi->ShowMessage (text);
}

SkelmorFrame* HalvekAmpWiring::RunSlotRange (int32_t first, int32_t last, SkelmorPlayer& player, SkelmorFrame* frame,
                                             int32_t count, int32_t, const int64_t* timeStamp, int32_t sampleRate)
{
    if (count > AudioBlock::maxSamples)
        return nullptr;
    // The block is cleared once for the whole range, not between slots, so a later slot sees
    // whatever an earlier one wrote into it.
    ResetWorkingBlock (emptyBlock, count);
    for (int32_t slot = std::max (first, 0); slot <= std::min (last, SkelmorPlayer::slotCount - 1); ++slot)
    {
        const int64_t start = juce::Time::getHighResolutionTicks();
        // A null answer keeps the previous frame, so an empty slot in the middle of the range does
        // not break the line from one note module to the next.
        if (auto* result = player.GetPluginManager (slot).Process (emptyBlock, timeStamp, sampleRate, frame))
            frame = result;
        player.AddSlotTime (slot, ElapsedMilliseconds (start));
    }
    return frame;
}

void HalvekAmpWiring::Process (SkelmorPlayer& player, AudioBlock& input, AudioBlock& output, SkelmorFrame& noteFrame,
                               int32_t blockIndex, float songPosition, const int64_t* timeStamp, int32_t sampleRate)
{
    // A chain that is not run stores nothing, so its pair must already be silent here or the
    // previous block's audio would be mixed in again.
    chainOutputs.Reset();

    if (sampleRate < 40000 || sampleRate > 50000)
        return;
    const bool muted = player.muted.load();
    // The first muted block still runs to the end, fades and sets faded. Later muted blocks stop
    // here before any slot runs, until muted is lowered.
    if (muted && player.faded.load())
        return;
    if (input.count != blockSize)
    {
        blockError.store ("Error: Wrong buffersize!");
        return;
    }
    if (output.count != blockSize)
    {
        blockError.store ("Error: buffersize mismatch!");
        return;
    }

    auto* notes = RunSlotRange (firstNoteSlot, lastNoteSlot, player, &noteFrame, blockSize, blockIndex, timeStamp,
                                sampleRate);
    // In the block that fades out, the note slots have run as usual, but the chains are given
    // silentFrame in place of their notes. It takes over the current msPerStep so that step timing
    // stays the same.
    silentFrame.msPerStep = noteFrame.msPerStep;
    SkelmorFrame* preChain = muted ? &silentFrame : notes;
    SkelmorFrame* chainInputs[4] { preChain, preChain, preChain, preChain };

    const auto& layout = player.GetCompiledLayout();
    const auto& chains = layout.tree.children;
    const int32_t splitter = layout.trackSplitterChain;
    // A negative index means the layout has no splitter, and then the chains all start from
    // preChain.
    if (splitter >= 0 && (size_t) splitter < chains.size())
    {
        const auto& members = chains[(size_t) splitter].children;
        for (size_t m = 0; m < std::min<size_t> (members.size(), 4); ++m)
        {
            const int32_t hostId = members[m].hostId;
            // An empty place in the splitter leaves its chain on the common preChain frame.
            if (hostId == 0)
                continue;
            for (int32_t slot = 0; slot < SkelmorPlayer::slotCount; ++slot)
                if (player.GetSlotInfo (slot).hostId.load() == hostId)
                {
                    // Each splitter member starts from a silent block, as the note slots or the
                    // member before it may have written to this shared one.
                    ResetWorkingBlock (emptyBlock, blockSize);
                    // Unlike in RunSlotRange, a null answer is stored. RunChain then refuses to
                    // run that chain, and its output pair stays silent.
                    chainInputs[m] = player.GetPluginManager (slot).Process (emptyBlock, timeStamp, sampleRate,
                                                                             preChain);
                    break;
                }
        }
    }

    const ChainPlan* master = nullptr;
    int32_t k = 0;
    // k counts the chains that take part, not their place in the layout. With the splitter at 0,
    // an empty chain at 1 and a parallel chain at 2, that last chain gets k = 0 and with it state
    // 0, splitter input 0 and output pair 0.
    for (size_t c = 0; c < chains.size() && c < layout.plans.size(); ++c)
    {
        if ((int32_t) c == splitter || chains[c].children.empty())
            continue;
        const auto& plan = layout.plans[c];
        // The first chain not planned as parallel is the master, and so is a fourth one of any
        // kind, since state 3 belongs to the master. Chains after it are not run.
        if (plan.kind != ChainPlan::parallel || k == masterState)
        {
            master = &plan;
            break;
        }

        auto& state = chainStates[(size_t) k];
        CopyInputInto (input, state.block);
        if (RunChain (plan, player, state.block, chainInputs[k], state, songPosition, timeStamp, sampleRate) != nullptr)
            StoreChainOutput (state.block, k);
        // Counted even when RunChain answered null, so the following chains keep their states,
        // inputs and pairs.
        ++k;
    }

    // This has to come before the master runs, because the master works in place on output.
    // Without a master the stereo mix is already the result.
    if (master != nullptr && master->kind == ChainPlan::masterOnPairs)
        FeedMasterPairs (output);
    else
        output.MixPlanesToStereo (chainOutputs);

    if (master != nullptr)
    {
        RunChain (*master, player, output, preChain, chainStates[masterState], songPosition, timeStamp, sampleRate);
        // The master may leave separate strings behind. They are brought to stereo before the fade
        // below, which does nothing for a six-string layout.
        if (output.layout == AudioBlock::sixStrings)
            output.GetStereo();
    }

    if (muted)
    {
        FadeOut (output);
        player.faded.store (true);
    }
    else
        player.faded.store (false);
}

void HalvekAmpWiring::CopyInputInto (const AudioBlock& input, AudioBlock& block)
{
    // The block still holds what the chain made of the previous input. Clearing it first also
    // means that an input whose plane is missing arrives as silence in its own layout.
    ResetWorkingBlock (block, blockSize);
    switch (input.layout)
    {
        case AudioBlock::stereo:
            if (input.stereoPlane != nullptr)
            {
                std::copy (input.stereoPlane->left, input.stereoPlane->left + blockSize, block.stereoPlane->left);
                std::copy (input.stereoPlane->right, input.stereoPlane->right + blockSize, block.stereoPlane->right);
            }
            block.layout = AudioBlock::stereo;
            break;

        case AudioBlock::eightChannels:
            if (input.eightChannelPlane != nullptr)
            {
                auto& plane = *block.eightChannelPlane;
                for (int32_t p = 0; p < MultiChannelBuffer::pairCount; ++p)
                {
                    const auto& from = input.eightChannelPlane->pairs[p];
                    std::copy (std::begin (from.left), std::end (from.left), plane.pairs[p].left);
                    std::copy (std::begin (from.right), std::end (from.right), plane.pairs[p].right);
                }
                // Requests already standing on the input plane go to each chain's copy, and each
                // chain carries them out on its own audio.
                CopyStringRequests (*input.eightChannelPlane, plane);
            }
            block.layout = AudioBlock::eightChannels;
            break;

        case AudioBlock::sixStrings:
            if (input.stringPlane != nullptr)
            {
                // The strings are copied into the chain's own plane, so that this chain's changes
                // do not reach the input the next chain will copy. A six-string block without a
                // plane falls through to the mono mix.
                std::memcpy (static_cast<void*> (block.ownedStringPlane.get()), input.stringPlane, sizeof (StringBuffer));
                block.stringPlane = block.ownedStringPlane.get();
                block.layout = AudioBlock::sixStrings;
                break;
            }
            [[fallthrough]];

        default:
            MixToMono (input, block.monoPlane->samples);
            block.layout = AudioBlock::mono;
            break;
    }
}

// Whatever its layout, a chain ends as one stereo pair: mono goes to both sides, stereo is copied,
// and anything else is mixed to mono on the left and then doubled on the right.
void HalvekAmpWiring::StoreChainOutput (AudioBlock& block, int32_t pair)
{
    auto& out = chainOutputs.pairs[pair];
    switch (block.layout)
    {
        case AudioBlock::mono:
        {
            const int32_t n = Bounded (chainOutputs.count);
            std::copy (block.monoPlane->samples, block.monoPlane->samples + n, out.left);
            std::copy (block.monoPlane->samples, block.monoPlane->samples + n, out.right);
            break;
        }
        case AudioBlock::stereo:
            std::copy (std::begin (block.stereoPlane->left), std::end (block.stereoPlane->left), out.left);
            std::copy (std::begin (block.stereoPlane->right), std::end (block.stereoPlane->right), out.right);
            break;
        default:
            MixToMono (block, out.left);
            std::copy (out.left, out.left + Bounded (block.count), out.right);
            break;
    }
}

void HalvekAmpWiring::FeedMasterPairs (AudioBlock& output)
{
    // Read before EightChannelPlane is called, since that call may change the layout. A plane that
    // was not in use is reset, so nothing stale remains in what the copies below do not cover.
    const bool wasEight = output.layout == AudioBlock::eightChannels;
    auto& plane = *output.EightChannelPlane();
    output.layout = AudioBlock::eightChannels;
    if (! wasEight)
        plane.Reset();
    for (int32_t p = 0; p < MultiChannelBuffer::pairCount; ++p)
    {
        std::copy (std::begin (chainOutputs.pairs[p].left), std::end (chainOutputs.pairs[p].left), plane.pairs[p].left);
        std::copy (std::begin (chainOutputs.pairs[p].right), std::end (chainOutputs.pairs[p].right), plane.pairs[p].right);
    }
    CopyStringRequests (chainOutputs, plane);
}

SkelmorFrame* HalvekAmpWiring::RunChain (const ChainPlan& plan, SkelmorPlayer& player, AudioBlock& block,
                                         SkelmorFrame* frame, ChainState& state, float songPosition,
                                         const int64_t* timeStamp, int32_t sampleRate)
{
    // A null frame means the chain has no note input. The caller sees null again and stores no
    // output.
    if (frame == nullptr)
        return nullptr;

    bool pitchFollow = false;
    for (const auto& member : plan.members)
    {
        const int64_t start = juce::Time::getHighResolutionTicks();
        const auto& c = member.capabilities;
        const bool plainMember = c.role == 0 || c.role == 4;

        // Note modules leave shifts and gains as requests on the eight-channel plane. Members of
        // note class 1 or 2 run with the requests still open, so these can add up; any other plain
        // member needs audio in which they are already carried out.
        if (plainMember && block.layout == AudioBlock::eightChannels && c.noteClass != 1 && c.noteClass != 2)
        {
            frame = ApplyPendingStringOps (block, frame, state, sampleRate, player, plan.optionA != 0);
            // The layout is tested again because StringPath may already have turned the block to
            // mono.
            if (c.noteClass == 0 && block.layout == AudioBlock::eightChannels)
                block.GetMono();
        }
        if (plainMember && block.layout == AudioBlock::sixStrings && c.audioClass == 0)
            block.GetStereo();

        auto* result = player.GetPluginManager (member.slot).Process (block, timeStamp, sampleRate, frame);
        if (result != nullptr)
            frame = result;

        // Once one member's modulation source stands above 0.5, pitchFollow holds for the rest of
        // this chain in this block. It is worked out anew in the next block.
        if (c.pitchClass == 2 && plan.optionA == 0 && result != nullptr
            && (block.layout == AudioBlock::mono || block.layout == AudioBlock::stereo))
            if (const auto* table = player.GetSourceTable (member.slot))
                if (EvaluateModulationSource (&table->audioSide[0], songPosition) > 0.5f)
                    pitchFollow = true;

        if (member.slot == plan.pitchSlot && pitchFollow)
        {
            float lowest = 0.0f;
            float highest = 0.0f;
            int32_t moved = 0;
            // The audio can follow the notes only if the voices moved by the same amount. Voices
            // going from 40 to 42 and from 47 to 49 both give 2, so the audio is shifted by 2; 40
            // to 42 with 47 to 48 differ by 1, and it stays as it is.
            for (int32_t v = 0; v < std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity); ++v)
            {
                const auto& voice = frame->voices[v];
                // Written as a negation so that a NaN pitch is skipped along with zero and
                // negative ones.
                if (! (voice.inputPitch > 0.0f))
                    continue;
                const float d = voice.NewestPitch() - voice.inputPitch;
                lowest = moved == 0 ? d : std::min (lowest, d);
                highest = moved == 0 ? d : std::max (highest, d);
                ++moved;
            }
            if (moved > 0 && std::abs (lowest) > 0.01f && highest - lowest < 0.01f)
                if (auto* shifted = StringPath (lowest, 1.0f, state, block, frame, noShifts, unitGains, sampleRate, player))
                    frame = shifted;
        }

        player.AddSlotTime (member.slot, ElapsedMilliseconds (start));
    }

    // Requests raised by the last members have met no plain member yet. StoreChainOutput copies
    // audio only, so they would be lost if they were not carried out here.
    if (block.layout == AudioBlock::eightChannels)
        frame = ApplyPendingStringOps (block, frame, state, sampleRate, player, plan.optionA != 0);
    return frame;
}

SkelmorFrame* HalvekAmpWiring::ApplyPendingStringOps (AudioBlock& block, SkelmorFrame* frame, ChainState& state,
                                                      int32_t sampleRate, SkelmorPlayer& player, bool optionA)
{
    auto* plane = block.eightChannelPlane.get();
    if (plane == nullptr || ! plane->pending)
        return frame;

    if (! optionA)
    {
        const int64_t start = juce::Time::getHighResolutionTicks();
        if (auto* shifted = StringPath (plane->shift, plane->gain, state, block, frame, plane->stringShift,
                                        plane->stringGain, sampleRate, player))
            frame = shifted;
        player.AddSlotTime (stringPathTimeSlot, ElapsedMilliseconds (start));
    }
    else
    {
        // With optionA only the gains are applied, in place, and the requested shifts are dropped.
        // A string gain of 0.5 with a common gain of 2 gives 1, which needs no pass over the
        // samples.
        for (int32_t c = 0; c < 6; ++c)
            if (const float g = plane->stringGain[c] * plane->gain; g != 1.0f)
                Scale (Channel (*plane, c), Bounded (plane->count), g);
    }

    // The requests go back to neutral, or the next call in this chain would shift and scale the
    // same audio again.
    plane->pending = false;
    plane->gain = 1.0f;
    plane->shift = 0.0f;
    std::fill (std::begin (plane->stringGain), std::end (plane->stringGain), 1.0f);
    std::fill (std::begin (plane->stringShift), std::end (plane->stringShift), 0.0f);
    return frame;
}

SkelmorFrame* HalvekAmpWiring::StringPath (float shift, float gain, ChainState& state, AudioBlock& block,
                                           SkelmorFrame* frame, const float* stringShifts, const float* stringGains,
                                           int32_t sampleRate, SkelmorPlayer& player)
{
    if (block.layout == AudioBlock::none)
        return nullptr;

    // Laid out like ChainState::tuning, with the string count first and six keys after it, so one
    // memcmp compares the whole tuning.
    uint8_t keys[7] { 6 };
    for (int32_t s = 0; s < 6; ++s)
        keys[s + 1] = (uint8_t) std::clamp (player.stringTuning[(size_t) s].load(), 0, 255);
    // Preparing is repeated only when the rate or a key changes. preparedRate starts at 0, so the
    // first call prepares even if the tuning equals the defaults.
    if (state.preparedRate != sampleRate || std::memcmp (state.tuning, keys, sizeof keys) != 0)
    {
        state.preparedRate = sampleRate;
        std::memcpy (state.tuning, keys, sizeof keys);
        for (int32_t s = 0; s < 6; ++s)
            state.stringShifters[s].Prepare (keys[s + 1], sampleRate);
        state.shifterRate = sampleRate;
        // Started over in place; a shifter built for another rate passes the audio until Prepare builds it again.
        state.blockShifter->Reset (sampleRate);
    }

    // The incoming frame may be shared by several chains. Pitches are therefore changed in the
    // chain's own copy, and without a frame that copy counts no voices.
    const auto copyFrame = [&state, frame] {
        if (frame != nullptr)
            state.frame = *frame;
        else
            state.frame.count = 0;
    };

    if (block.layout == AudioBlock::eightChannels && block.eightChannelPlane != nullptr
        && ! block.eightChannelPlane->monoPath)
    {
        auto& plane = *block.eightChannelPlane;
        const int32_t n = Bounded (plane.count);
        for (int32_t s = 0; s < 6; ++s)
        {
            float* samples = Channel (plane, s);
            // The common shift and the string's own add up, while the gains multiply: a shift of 2
            // with -1 for this string moves it by 1.
            state.stringShifters[s].Process (samples, n, plane.stringPitch[s], stringShifts[s] + shift);
            if (const float g = stringGains[s] * gain; g != 1.0f)
                Scale (samples, n, g);
        }
        copyFrame();
        for (int32_t v = 0; v < std::clamp (state.frame.count, 0, SkelmorFrame::voiceCapacity); ++v)
        {
            auto& voice = state.frame.voices[v];
            // inputPitch has to follow the audio just shifted. A voice at 40 with a common shift
            // of 2 and -1 for its string becomes 41; a voice without a valid string takes the
            // common shift alone.
            if (voice.inputPitch > 0.0f)
                voice.inputPitch += shift + (voice.string >= 0 && voice.string < 6 ? stringShifts[voice.string] : 0.0f);
        }
        return &state.frame;
    }

    auto* mono = block.GetMono();
    if (mono->count == blockSize)
    {
        // Each block moves 5 percent of the way to the target, which avoids a jump in pitch: from
        // 0 towards 2 it goes 0.1, then 0.195. This route uses the common shift and gain alone.
        state.smoothedShift = 0.95f * state.smoothedShift + 0.05f * shift;
        ShiftPitchBlock (*state.blockShifter, mono->samples, mono->count, state.smoothedShift);
        // Until the shifter has a full block ready, the samples in mono stay as they came.
        if (state.blockShifter->Available() >= blockSize)
            state.blockShifter->Take (mono->samples, blockSize);
    }
    if (gain != 1.0f)
        Scale (mono->samples, Bounded (mono->count), gain);
    copyFrame();
    for (int32_t v = 0; v < std::clamp (state.frame.count, 0, SkelmorFrame::voiceCapacity); ++v)
        if (auto& voice = state.frame.voices[v]; voice.inputPitch > 0.0f)
            voice.inputPitch += shift;
    return &state.frame;
}

void HalvekAmpWiring::FadeOut (AudioBlock& output)
{
    switch (output.layout)
    {
        case AudioBlock::eightChannels:
            if (output.eightChannelPlane != nullptr)
                FadeOutMultiChannelBuffer (*output.eightChannelPlane);
            break;
        case AudioBlock::stereo:
            if (auto* plane = output.stereoPlane.get())
            {
                Decay (plane->left, Bounded (plane->count));
                Decay (plane->right, Bounded (plane->count));
            }
            break;
        case AudioBlock::mono:
            if (auto* plane = output.monoPlane.get())
                Decay (plane->samples, Bounded (plane->count));
            break;
        default:
            break;
    }
}

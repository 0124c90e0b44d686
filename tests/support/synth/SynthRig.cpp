/*
 * Builds one node through the module factory and drives it a block at a time. Play and Idle both
 * go through Run, which appends one block to left and right whatever layout the node leaves, so
 * sample positions stay in step with the block count. Segment then reads from what was collected.
 * SynthState wraps state lines in a Synth block and parses them into the LoadData a rig can be
 * built from.
 */
#include "tests/support/synth/SynthRig.h"

#include "modules/catalogue/ModuleKinds.h"
#include "state/ByteBuffer.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

SynthRig::SynthRig (const juce::String& catalogueName, const LoadData& state, int sampleRate, CabledModuleAPI* givenApi)
    : ownApi (givenApi == nullptr ? std::make_unique<CabledModuleAPI> (host) : nullptr),
      api (givenApi != nullptr ? *givenApi : *ownApi), rate (sampleRate)
{
    juce::String error;
    processor = CreateModuleByName (api, catalogueName, state, engine, host, error);
    if (processor == nullptr)
        throw std::runtime_error ((catalogueName + ": " + error).toStdString());
    processor->PrepareModule (rate, blockSize);
    // Both planes made here, so that no layout change allocates inside a block.
    block.GetStereo();
    block.GetMono();
}

const SkelmorFrame& SynthRig::Run (const SkelmorFrame& in)
{
    frame = in;
    block.count = blockSize;
    auto* mono = block.GetMono();
    std::fill (mono->samples, mono->samples + blockSize, inputLevel);
    bool extra = false;
    // Counted just around the processing, so the growth of left and right below is not charged to
    // the node.
    const int64_t before = AudioThreadAllocations::Count();
    SkelmorFrame* out = nullptr;
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        out = processor->ProcessBlock (block, &frame, &extra);
    }
    allocations += AudioThreadAllocations::Count() - before;
    // The node gets a pointer to the rig's copy, so the caller's frame stays untouched. The result
    // is copied too; the returned reference holds it until the next Run.
    output = out != nullptr ? *out : frame;
    ++blocks;

    if (block.layout == AudioBlock::stereo)
    {
        left.insert (left.end(), block.stereoPlane->left, block.stereoPlane->left + blockSize);
        right.insert (right.end(), block.stereoPlane->right, block.stereoPlane->right + blockSize);
    }
    else if (block.layout == AudioBlock::mono)
    {
        left.insert (left.end(), block.monoPlane->samples, block.monoPlane->samples + blockSize);
        right.insert (right.end(), block.monoPlane->samples, block.monoPlane->samples + blockSize);
    }
    else
    {
        ADD_FAILURE() << "the synth left a block of layout " << block.layout;
        // Silence keeps the timeline whole after the failure is recorded.
        left.insert (left.end(), blockSize, 0.0f);
        right.insert (right.end(), blockSize, 0.0f);
    }
    return output;
}

void SynthRig::Play (std::span<const NoteRow> rows, int32_t first, int32_t count)
{
    for (int32_t b = first; b < first + count; ++b)
        Run (ScriptedFrame (rows, b));
}

void SynthRig::Idle (int32_t count)
{
    for (int32_t b = 0; b < count; ++b)
        Run (SkelmorFrame {});
}

std::span<const float> SynthRig::Segment (double from, double seconds) const
{
    // Negative times become 0 before the cast to an unsigned size. At 48000 Hz, from 0.5 for 0.25
    // s gives start 24000 and length 12000. The span points into left, so a later Run can
    // invalidate it.
    const auto start = std::min (left.size(), (size_t) std::max (0.0, from * rate));
    const auto length = std::min (left.size() - start, (size_t) std::max (0.0, seconds * rate));
    return { left.data() + start, length };
}

std::vector<NoteRow> SynthRig::HeldNote (int32_t nid, int32_t key, float pitch, float strike, int32_t first,
                                         int32_t last)
{
    std::vector<NoteRow> rows;
    // Both ends are included: first 10 and last 12 give ages 1, 2 and 3. A last before first gives
    // no rows.
    for (int32_t b = first; b <= last; ++b)
        rows.push_back ({ b, nid, b - first + 1, 0, key, pitch, 0.5f, strike });
    return rows;
}

std::string SynthRig::Saved() const
{
    ByteBuffer writer;
    EXPECT_TRUE (processor->SaveState (writer, nullptr, false));
    int32_t depth = 0;
    return FormatIndentedText (writer, depth);
}

SynthState::SynthState (const std::string& lines) : text ("host 5 : Synth\n{\n" + lines + "}")
{
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    data.state = parser.ParseNode (nullptr);
}

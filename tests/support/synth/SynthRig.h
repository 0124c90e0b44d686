#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "rack_api/SkelmorFrame.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// A synth (a module's rack node or an instrument node of its own) as the rack runs it: built by its catalogue name through the module factory on a one-module fake
// API, prepared at a rate with 128-frame blocks, fed note frames block by block, its output collected. The slot's
// incoming audio is a steady level (0 unless set), so that a test can see whether it leaks through. Processing runs
// on a thread marked as the audio thread, and its heap operations are counted.
class SynthRig
{
public:
    static constexpr int blockSize = 128;
    static constexpr int host = 5;

    // api: the module API to build on (a FaceModuleAPI for a face); null builds on the rig's own.
    explicit SynthRig (const juce::String& catalogueName, const LoadData& state = {}, int sampleRate = 48000,
                       CabledModuleAPI* api = nullptr);

    VSTHostProcessor& Processor() const { return *processor; }
    template <typename Node>
    Node& GetNode() const { return dynamic_cast<Node&> (*processor); }
    template <typename Module>
    Module& GetModule() const { return dynamic_cast<Module&> (*GetNode<ModuleHostProcessor>().GetModule()); }

    // One block: the node's output frame (the input's when the node returns none).
    const SkelmorFrame& Run (const SkelmorFrame& frame);
    // Blocks first .. first + count - 1 of a note script.
    void Play (std::span<const NoteRow> rows, int32_t first, int32_t count);
    // Blocks of empty frames.
    void Idle (int32_t count);
    void SetInputLevel (float level) { inputLevel = level; }

    // Everything collected so far; mono output is copied to both.
    const std::vector<float>& Left() const { return left; }
    const std::vector<float>& Right() const { return right; }
    // seconds of the left channel from second from (clipped to what was collected).
    std::span<const float> Segment (double from, double seconds) const;
    int SampleRate() const { return rate; }
    int32_t BlocksRun() const { return blocks; }
    // Heap operations inside the node's processing since construction.
    int64_t Allocations() const { return allocations; }
    // The node's state text as a patch holds it.
    std::string Saved() const;

    // The rows of one note held from block first to block last (age 1 at first), at a steady pitch.
    static std::vector<NoteRow> HeldNote (int32_t nid, int32_t key, float pitch, float strike, int32_t first,
                                          int32_t last);

private:
    std::unique_ptr<CabledModuleAPI> ownApi;

public:
    CabledModuleAPI& api;
    SkelmorEngine engine;

private:
    const int rate;
    std::unique_ptr<VSTHostProcessor> processor;
    AudioBlock block { AudioBlock::mono, blockSize };
    SkelmorFrame frame;
    SkelmorFrame output;
    float inputLevel = 0.0f;
    std::vector<float> left, right;
    int32_t blocks = 0;
    int64_t allocations = 0;
};

// A module's parsed state block, made of its lines, that lives as long as the holder.
struct SynthState
{
    explicit SynthState (const std::string& lines);

    std::string text;
    TextTreePool pool;
    LoadData data;
};

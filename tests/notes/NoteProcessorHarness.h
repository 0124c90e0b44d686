#pragma once

// Driving one note module's rack processor in a test: its saved settings, building it from settings text as the
// factory does, one scripted frame through its note step, and the string request an audio block leaves.
#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/NoteFrameScript.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

inline std::string Saved (ModuleHostProcessor& processor)
{
    ByteBuffer writer;
    EXPECT_TRUE (processor.SaveState (writer, nullptr, false));
    int32_t depth = 0;
    return FormatIndentedText (writer, depth);
}

template <typename Processor, typename API>
std::unique_ptr<Processor> Loaded (API& api, const std::string& settings, int host = 6)
{
    const std::string text = "host " + std::to_string (host) + " : M\n{\n" + settings + "}\n";
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    LoadData state;
    state.state = parser.ParseNode (nullptr);
    EXPECT_NE (state.state, nullptr) << settings;
    return std::make_unique<Processor> (api, host, state);
}

// One frame of the script through the processor's note step.
inline const SkelmorFrame& Notes (ModuleHostProcessor& processor, std::span<const NoteRow> rows, int32_t block)
{
    static SkelmorFrame input;
    input = ScriptedFrame (rows, block);
    return *processor.ProcessNotes (&input);
}

struct StringRequest
{
    bool pending;
    float shift;
    float gain;
    std::vector<float> stringShifts;
    std::vector<float> stringGains;
};

// The request an audio block of the layout carries after the processor's audio step (with an empty note frame when
// none is given).
inline StringRequest AudioRequest (ModuleHostProcessor& processor, int32_t layout, SkelmorFrame* frame)
{
    AudioBlock block (layout, 128);
    block.EightChannelPlane()->count = 128;
    block.layout = layout;
    bool extra = false;
    SkelmorFrame none;
    processor.ProcessBlock (block, frame != nullptr ? frame : &none, &extra);
    const auto& plane = *block.eightChannelPlane;
    return { plane.pending, plane.shift, plane.gain,
             std::vector<float> (std::begin (plane.stringShift), std::begin (plane.stringShift) + 6),
             std::vector<float> (std::begin (plane.stringGain), std::begin (plane.stringGain) + 6) };
}

/*
 * Measures how fast sample bank descriptions are parsed, as SFZ text and as EXS bytes, without any
 * audio. The inputs are generated in memory before the loop, and each iteration parses the whole
 * input into a new SampleBank. The input size times the iterations gives the throughput in bytes
 * per second.
 */
#include "modules/media/EXSInstrument.h"
#include "modules/media/SFZBank.h"
#include "tests/support/EXSWriter.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
    constexpr size_t bankBytes = 1 << 20;

    // Groups of 32 regions, each with a sample path, a key, a velocity range, frames and a loop, to about 1 MB.
    std::string SFZText()
    {
        std::string text;
        // The size is checked before each region, so the text ends on a whole region, slightly
        // over the limit. Keys repeat every 48 regions and groups change every 32: region 50 has
        // key 38 and lies in Layer 1.
        for (int n = 0; text.size() < bankBytes; ++n)
        {
            if (n % 32 == 0)
                text += "<group> // layer\r\ngroup_label=Layer " + std::to_string (n / 32)
                        + "\r\ndefault_path = Samples/Strings/\r\n";
            text += "<region>\r\nsample = Violins/VI-L_legato_f_" + std::to_string (n) + ".wav\r\npitch_keycenter = "
                    + std::to_string (36 + n % 48) + " lovel=1 hivel=127\r\noffset=128 end=96000 loop_start=4000 "
                    + "loop_end=90000\r\n\r\n";
        }
        return text;
    }

    // One group a 32 zones, each with a sample chunk of its own, to about 1 MB.
    std::vector<uint8_t> EXSFile()
    {
        EXSWriter exs ("TBOS", false);
        exs.Chunk (0, 0, 0, "Instrument");
        for (int32_t zones = 0; exs.bytes.size() < bankBytes; ++zones)
        {
            if (zones % 32 == 0)
                exs.Chunk (2, 0, 0, "Layer");
            // The last two arguments are the group and sample numbers. One sample chunk follows
            // each zone, so zone 33 refers to group 1 and sample 33, and the order of the calls
            // keeps the numbers right.
            exs.Zone ((int8_t) (36 + zones % 48), 0, 127, 0, 0, 0, 0, true, zones / 32, zones);
            exs.Sample (600, "sample", "", "");
        }
        return exs.bytes;
    }
}

static void ParseSFZOfOneMegabyte (benchmark::State& state)
{
    const std::string text = SFZText();
    for (auto _ : state)
    {
        // Made anew so that regions do not pile up from one iteration to the next; its
        // construction and destruction are part of the time.
        SampleBank bank;
        ParseSFZText (text, "/banks", bank);
        benchmark::DoNotOptimize (bank.data());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}
BENCHMARK (ParseSFZOfOneMegabyte)->Unit (benchmark::kMillisecond);

// A bank of three regions whose last line carries 31 million opcodes (120 MB) the parser reads over.
static void ParseSFZLineOf120Megabytes (benchmark::State& state)
{
    std::string text = "<group> group_label=Pluck\n<region> sample=a.wav pitch_keycenter=40\n<region> sample=a.wav pitch_keycenter=76 ";
    // Room for the whole text at once, so that appending some 31 million pieces does not
    // reallocate and copy a string of this size again and again.
    text.reserve (text.size() + (size_t) (120 << 20) + 1);
    while (text.size() < (size_t) (120 << 20))
        text += "x=1 ";
    text += "\n";
    for (auto _ : state)
    {
        SampleBank bank;
        ParseSFZText (text, "/banks", bank);
        benchmark::DoNotOptimize (bank.data());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}
BENCHMARK (ParseSFZLineOf120Megabytes)->Unit (benchmark::kMillisecond)->Iterations (3);

static void ReadEXSOfOneMegabyte (benchmark::State& state)
{
    const std::vector<uint8_t> file = EXSFile();
    for (auto _ : state)
    {
        SampleBank bank;
        ReadEXSInstrument (file.data(), (int64_t) file.size(), "/banks", bank);
        benchmark::DoNotOptimize (bank.data());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) file.size());
}
BENCHMARK (ReadEXSOfOneMegabyte)->Unit (benchmark::kMillisecond);

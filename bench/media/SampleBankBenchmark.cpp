#include "modules/media/EXSInstrument.h"
#include "modules/media/SFZBank.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
    constexpr size_t bankBytes = 1 << 20;

    // Groups of 32 regions, each with a sample path, a key, a velocity range, frames and a loop, to about 1 MB.
    std::string SFZText()
    {
        std::string text;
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

    void PutChunk (std::vector<uint8_t>& bytes, uint32_t type, int32_t size, const char* name)
    {
        const size_t start = bytes.size();
        bytes.resize (start + 84 + (size_t) size, 0);
        for (int i = 0; i < 4; ++i)
        {
            bytes[start + (size_t) i] = (uint8_t) ((type << 24) >> (8 * i));
            bytes[start + 4 + (size_t) i] = (uint8_t) ((uint32_t) size >> (8 * i));
        }
        std::memcpy (&bytes[start + 16], "TBOS", 4);
        std::memcpy (&bytes[start + 20], name, std::strlen (name));
    }

    // One group a 32 zones, each with a sample chunk of its own, to about 1 MB.
    std::vector<uint8_t> EXSFile()
    {
        std::vector<uint8_t> bytes;
        PutChunk (bytes, 0, 0, "Instrument");
        int32_t zones = 0, groups = 0;
        while (bytes.size() < bankBytes)
        {
            if (zones % 32 == 0)
                PutChunk (bytes, 2, 0, "Layer");
            const size_t zone = bytes.size();
            PutChunk (bytes, 1, 104, "");
            bytes[zone + 85] = (uint8_t) (36 + zones % 48);
            bytes[zone + 94] = 127;
            bytes[zone + 117] = 1;
            bytes[zone + 172] = (uint8_t) groups;
            bytes[zone + 176] = (uint8_t) (zones & 0xff);
            bytes[zone + 177] = (uint8_t) (zones >> 8);
            if (zones % 32 == 31)
                ++groups;
            PutChunk (bytes, 3, 600, "sample");
            ++zones;
        }
        return bytes;
    }
}

static void ParseSFZOfOneMegabyte (benchmark::State& state)
{
    const std::string text = SFZText();
    for (auto _ : state)
    {
        SampleBank bank;
        ParseSFZText (text, "/banks", bank);
        benchmark::DoNotOptimize (bank.data());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}
BENCHMARK (ParseSFZOfOneMegabyte)->Unit (benchmark::kMillisecond);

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

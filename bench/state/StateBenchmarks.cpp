/*
 * Times the work of loading and saving state: parsing a patch text, unpacking an archive and
 * packing one for a host. The content is generated by fixed formulas with no random seed, so every
 * run works on the same bytes. PatchText supplies the text for the parser and for the archive, and
 * ResourceArchive adds ten files of audio-like samples. Checks inside the loops report an error
 * when a step fails, so that a failure is not taken for a fast result.
 */
#include "state/FileLoading.h"
#include "state/ArchiveFileTree.h"
#include "state/ArchivePacker.h"
#include "state/TextTree.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // A patch text of about targetSize bytes: module blocks with settings, cables, lists and quoted texts.
    std::string PatchText (size_t targetSize)
    {
        std::string text = "\"Benchmark\" : Patch\n{\n";
        // The size is checked between modules, so the text ends up to one module block over the
        // target and no block is cut short. The host number wraps to stay within 1 to 99, while
        // the module's name keeps counting.
        for (int host = 0; text.size() < targetSize; ++host)
        {
            text += "   host " + std::to_string (host % 99 + 1) + " : Module " + std::to_string (host) + "\n   {\n";
            for (int knob = 0; knob < 20; ++knob)
                text += "      knob " + std::to_string (knob) + " : 0." + std::to_string ((host * 7 + knob) % 100) + "\n";
            text += "      velocity : Cable\n      {\n         host : 3\n         parameter : 1\n      }\n";
            text += "      keys : [1, 2, 3, 4]\n      file : \"/home/user/Quorvane/Samples/take " + std::to_string (host)
                  + ".wav\"\n   }\n";
        }
        return text + "}";
    }

    // About 10 MB of archive content: a patch text and sample-like resource files.
    std::unique_ptr<ArchiveFileTree> ResourceArchive()
    {
        auto tree = std::make_unique<ArchiveFileTree>();
        const std::string text = PatchText (200000);
        tree->WriteFile ("Benchmark.patch", text.data(), static_cast<int32_t> (text.size()));

        FileTree* folder = tree->GetOrCreateChild ("Benchmark", true);
        uint32_t noise = 12345;
        for (int file = 0; file < 10; ++file)
        {
            // 490,000 samples of two bytes in ten files make 9.8 MB; the patch text adds about 0.2
            // MB.
            std::vector<int16_t> samples (490000);
            for (size_t i = 0; i < samples.size(); ++i)
            {
                // The unsigned product wraps by definition. The generator runs on from file to
                // file, so no two files get the same noise. Its top byte is used because the low
                // bits of such a generator repeat after short periods.
                noise = noise * 1664525u + 1013904223u;
                const double tone = std::sin (static_cast<double> (i) * 0.031 * (file + 1));
                // The noise adds -128 to 127 to a tone of at most 12000, so the sum stays well
                // inside 16 bits. It also keeps the samples from packing down as far as a pure
                // tone would.
                samples[i] = static_cast<int16_t> (tone * 12000.0 + static_cast<double> (noise >> 24) - 128.0);
            }
            folder->WriteFile ("take " + std::to_string (file) + ".wav", samples.data(),
                               static_cast<int32_t> (samples.size() * sizeof (int16_t)));
        }
        return tree;
    }
}

static void ParsePatchText (benchmark::State& state)
{
    const std::string text = PatchText (1 << 20);
    for (auto _ : state)
    {
        // A new pool for each parse, so no iteration profits from nodes of the one before; making
        // and freeing the pool is part of the time.
        TextTreePool pool;
        TextTreeParser parser (text.data(), static_cast<int32_t> (text.size()), &pool);
        benchmark::DoNotOptimize (parser.ParseNode (nullptr));
        if (parser.error)
            state.SkipWithError ("the patch text did not parse");
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (text.size()));
}
BENCHMARK (ParsePatchText)->Unit (benchmark::kMillisecond);

static void DecompressArchive (benchmark::State& state)
{
    // The library may call this function several times while it settles on an iteration count.
    // Being static, the archive is built and packed on the first call alone.
    static const ByteBuffer packed = []
    {
        ByteBuffer bytes;
        ResourceArchive()->Serialize (bytes);
        return bytes;
    }();

    int64_t contentSize = 0;
    for (auto _ : state)
    {
        ByteBuffer image;
        // The returned text is empty on success.
        if (! DecompressData (packed.data, packed.size, PackingZstd, image).empty())
            state.SkipWithError ("the archive did not unpack");
        std::unique_ptr<ArchiveFileTree> tree (ArchiveFileTree::FromBytes (image.data, image.size));
        benchmark::DoNotOptimize (tree.get());
        contentSize = image.size;
    }
    // Counts unpacked bytes, so the rate tells how fast content becomes available, not how fast
    // packed data is read.
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * contentSize);
    state.counters["packed_bytes"] = static_cast<double> (packed.size);
}
BENCHMARK (DecompressArchive)->Unit (benchmark::kMillisecond);

// A host's save of the archive above: packed afresh, and packed again with a knob moved (the patch text changed) while
// the packer keeps what it packed of the takes.
static void PackArchiveForTheHost (benchmark::State& state)
{
    const bool kept = state.range (0) != 0;
    const auto tree = ResourceArchive();
    ArchivePacker packer;
    // Fills the packer before the loop, so that even the first kept iteration finds the takes
    // already packed.
    packer.Pack (*tree, ArchivePacker::hostStateLevel);
    // Built ahead so that generating text is not timed. The one and two trailing spaces make both
    // differ from the text packed above.
    const std::string texts[] = { PatchText (200000) + " ", PatchText (200000) + "  " };
    int64_t packedBytes = 0;
    for (auto _ : state)
    {
        const std::string& text = texts[state.iterations() % 2];
        ArchiveFileTree& archive = *tree;
        archive.entries.erase ("Benchmark.patch");
        archive.WriteFile ("Benchmark.patch", text.data(), static_cast<int32_t> (text.size()));
        // Without kept, a temporary packer does the work and takes what it packed with it, so
        // every save pays for all ten takes.
        const auto packed = kept ? packer.Pack (archive, ArchivePacker::hostStateLevel)
                                 : ArchivePacker().Pack (archive, ArchivePacker::hostStateLevel);
        // In the kept case a save that had to pack anything anew is an error; otherwise its time
        // would pass for that of a reused archive.
        if (packed.bytes.isEmpty() || (kept && packed.packedAnew != 0))
            state.SkipWithError ("the archive did not pack as expected");
        packedBytes = static_cast<int64_t> (packed.bytes.getSize());
    }
    state.counters["packed_bytes"] = static_cast<double> (packedBytes);
}
BENCHMARK (PackArchiveForTheHost)->Arg (0)->Arg (1)->ArgName ("kept")->Unit (benchmark::kMillisecond);

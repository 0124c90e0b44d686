#include "state/ArchivePacker.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using PackerBytes = std::vector<uint8_t>;

    // Bytes that pack as recorded audio does: a tone in 16-bit samples, periods apart, fading in steps.
    std::string ToneBytes (size_t count, int period)
    {
        std::string bytes (count, '\0');
        for (size_t i = 0; i + 1 < count; i += 2)
        {
            const size_t n = i / 2;
            const double level = 12000.0 / (double) (1 + (n / 12000) % 8);
            const auto sample = (int16_t) (level * std::sin (2.0 * M_PI * (double) (n % (size_t) period) / period));
            bytes[i] = (char) (sample & 0xFF);
            bytes[i + 1] = (char) ((sample >> 8) & 0xFF);
        }
        return bytes;
    }

    void Put (ArchiveFileTree& tree, const std::string& path, const std::string& bytes)
    {
        FileTree* folder = &tree;
        std::string name = path;
        if (const auto slash = path.find ('/'); slash != std::string::npos)
        {
            folder = tree.GetOrCreateChild (path.substr (0, slash), true);
            name = path.substr (slash + 1);
        }
        ASSERT_TRUE (folder->WriteFile (name, bytes.data(), (int32_t) bytes.size()));
    }

    // A patch as a host save writes it: the song in the patch's folder, the patch text after it.
    std::unique_ptr<ArchiveFileTree> Song (const std::string& song, const std::string& text)
    {
        auto tree = std::make_unique<ArchiveFileTree>();
        Put (*tree, "Song/song.wav", song);
        Put (*tree, "Song.patch", text);
        return tree;
    }

    // The image the archive format writes for the tree: its header words and its entry list.
    PackerBytes FormatImage (const ArchiveFileTree& tree)
    {
        ByteBuffer image;
        for (const uint32_t word : { ArchiveFileTree::HeaderWord1, ArchiveFileTree::HeaderWord2 })
        {
            const uint8_t bytes[4] = { (uint8_t) word, (uint8_t) (word >> 8), (uint8_t) (word >> 16), (uint8_t) (word >> 24) };
            AppendBytes (image, bytes, 4);
        }
        WriteArchiveEntries (tree, image);
        return { image.data, image.data + image.size };
    }

    // What zstd unpacks the packed bytes to, insisting on one frame that records its size and checksum.
    PackerBytes Unpacked (const juce::MemoryBlock& packed)
    {
        EXPECT_EQ (ZSTD_findFrameCompressedSize (packed.getData(), packed.getSize()), packed.getSize());
        const auto size = ZSTD_getFrameContentSize (packed.getData(), packed.getSize());
        if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR)
        {
            ADD_FAILURE() << "no content size";
            return {};
        }
        EXPECT_NE (static_cast<const uint8_t*> (packed.getData())[4] & 0x04, 0) << "no checksum";
        PackerBytes image ((size_t) size);
        const size_t produced = ZSTD_decompress (image.data(), image.size(), packed.getData(), packed.getSize());
        EXPECT_EQ (produced, (size_t) size) << (ZSTD_isError (produced) ? ZSTD_getErrorName (produced) : "");
        return image;
    }
}

// A host saves the song again and again: the song is compressed once, a moved knob changes only the stored text, and a
// changed song is compressed anew. Each save unpacks to its own image and is the bytes a fresh packer makes.
TEST (ArchivePacker, ALargeFileIsCompressedOnceWhileItStaysTheSame)
{
    const auto song = ToneBytes (3 << 19, 218);
    auto changedSong = song;
    changedSong[song.size() / 2] ^= 0x40;

    struct Save
    {
        const char* what;
        std::unique_ptr<ArchiveFileTree> tree;
        bool packsAnew;
    };
    Save saves[] = {
        { "first save", Song (song, "\"Song\" : Patch\n{\n   gain : 0.5\n}"), true },
        { "the same again", Song (song, "\"Song\" : Patch\n{\n   gain : 0.5\n}"), false },
        { "a knob moved", Song (song, "\"Song\" : Patch\n{\n   gain : 0.75\n   host 6 : Backing Track\n}"), false },
        { "the song changed", Song (changedSong, "\"Song\" : Patch\n{\n   gain : 0.75\n}"), true },
    };

    ArchivePacker packer;
    juce::MemoryBlock first;
    for (const auto& save : saves)
    {
        SCOPED_TRACE (save.what);
        const auto packed = packer.Pack (*save.tree, ArchivePacker::hostStateLevel);
        ASSERT_FALSE (packed.bytes.isEmpty());
        EXPECT_EQ (packed.packedAnew > 0, save.packsAnew);
        // The song and what comes before it, never the text after it.
        if (save.packsAnew)
        {
            EXPECT_LT (packed.packedAnew, (int64_t) (FormatImage (*save.tree).size() - 30));
        }
        EXPECT_EQ (Unpacked (packed.bytes), FormatImage (*save.tree));
        EXPECT_EQ (packed.bytes, ArchivePacker().Pack (*save.tree, ArchivePacker::hostStateLevel).bytes);
        EXPECT_LT (packed.bytes.getSize(), song.size());
        if (first.isEmpty())
            first = packed.bytes;
    }
    EXPECT_EQ (packer.Pack (*saves[0].tree, ArchivePacker::hostStateLevel).bytes, first);
}

// What one level packed is kept for that level: a patch file saved at the archive's own level after a host save packs
// the song again at that level, and each packs nothing anew the second time.
TEST (ArchivePacker, EachLevelKeepsWhatItPacked)
{
    const auto tree = Song (ToneBytes ((1 << 20) + 4096, 145), "\"Song\" : Patch\n{\n}");
    const auto image = FormatImage (*tree);
    ArchivePacker packer;
    const auto host = packer.Pack (*tree, ArchivePacker::hostStateLevel);
    const auto file = packer.Pack (*tree, ArchivePacker::archiveLevel);
    EXPECT_GT (host.packedAnew, 0);
    EXPECT_GT (file.packedAnew, 0);
    EXPECT_LT (file.bytes.getSize(), host.bytes.getSize());
    EXPECT_EQ (Unpacked (host.bytes), image);
    EXPECT_EQ (Unpacked (file.bytes), image);
    EXPECT_EQ (packer.Pack (*tree, ArchivePacker::hostStateLevel).packedAnew, 0);
    EXPECT_EQ (packer.Pack (*tree, ArchivePacker::archiveLevel).packedAnew, 0);
}

// Archives whose end is not a little text after their large files are compressed whole, and still packed once.
TEST (ArchivePacker, ArchivesWithoutAShortEndAfterALargeFileAreCompressedWhole)
{
    const auto large = ToneBytes ((1 << 20) + 100, 436);
    const auto middling = ToneBytes (250000, 109);
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
    };
    const Case cases[] = {
        { "no file at all", {} },
        { "small files only", { { "Song/a.txt", "a" }, { "Song/b.wav", middling }, { "Song.patch", "text" } } },
        { "more than the stored end after the large file",
          { { "Song/a.wav", large }, { "Song/b.wav", middling }, { "Song/c.wav", middling }, { "Song/d.wav", middling },
            { "Song/e.wav", middling }, { "Song/f.wav", middling }, { "Song.patch", "text" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ArchiveFileTree tree;
        for (const auto& [path, bytes] : c.files)
            Put (tree, path, bytes);
        const auto image = FormatImage (tree);
        ArchivePacker packer;
        const auto packed = packer.Pack (tree, ArchivePacker::hostStateLevel);
        EXPECT_EQ (packed.packedAnew, (int64_t) image.size());
        EXPECT_EQ (Unpacked (packed.bytes), image);
        EXPECT_EQ (packer.Pack (tree, ArchivePacker::hostStateLevel).packedAnew, 0);
    }
}

// The text stored after the song is covered by the frame's checksum like the rest: no flipped bit in it, or in the
// frame's header and checksum, unpacks to different bytes.
TEST (ArchivePacker, DamageToTheStoredTextNeverUnpacksToOtherBytes)
{
    const auto tree = Song (ToneBytes ((1 << 20) + 2, 218), "\"Song\" : Patch\n{\n   host 1 : Tavrel 3\n}");
    const auto packed = ArchivePacker().Pack (*tree, ArchivePacker::hostStateLevel).bytes;
    const auto image = Unpacked (packed);
    ASSERT_FALSE (image.empty());
    const PackerBytes frame (static_cast<const uint8_t*> (packed.getData()),
                             static_cast<const uint8_t*> (packed.getData()) + packed.getSize());
    std::vector<size_t> positions;
    for (size_t at = 0; at < 10; ++at)
        positions.push_back (at);
    for (size_t at = frame.size() - 120; at < frame.size(); ++at)
        positions.push_back (at);
    PackerBytes out (image.size() + 64);
    for (const size_t at : positions)
        for (int bit = 0; bit < 8; ++bit)
        {
            auto damaged = frame;
            damaged[at] ^= (uint8_t) (1 << bit);
            const size_t produced = ZSTD_decompress (out.data(), out.size(), damaged.data(), damaged.size());
            if (! ZSTD_isError (produced))
            {
                EXPECT_EQ (PackerBytes (out.begin(), out.begin() + (std::ptrdiff_t) produced), image)
                    << "byte " << at << ", bit " << bit;
            }
        }
}

// A host's save, the panel's and the rate change's reload may pack at once on their threads: each gets its own
// archive, whatever the others keep.
TEST (ArchivePacker, PacksOnSeveralThreadsEachGetTheirOwnArchive)
{
    const auto song = ToneBytes ((1 << 20) + 64, 245);
    const auto other = ToneBytes ((1 << 20) + 64, 194);
    std::vector<std::unique_ptr<ArchiveFileTree>> trees;
    std::vector<PackerBytes> images;
    for (const auto* bytes : { &song, &other })
        for (const char* text : { "\"Song\" : Patch\n{\n}", "\"Song\" : Patch\n{\n   gain : 1\n}" })
        {
            trees.push_back (Song (*bytes, text));
            images.push_back (FormatImage (*trees.back()));
        }

    ArchivePacker packer;
    std::vector<std::thread> threads;
    std::vector<int> wrong (3, 0);
    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&, t]
        {
            for (int round = 0; round < 6; ++round)
            {
                const size_t which = (size_t) (t + round) % trees.size();
                const auto packed = packer.Pack (*trees[which], round % 2 == 0 ? ArchivePacker::hostStateLevel : 3);
                PackerBytes image (images[which].size());
                const size_t produced = ZSTD_decompress (image.data(), image.size(), packed.bytes.getData(),
                                                         packed.bytes.getSize());
                wrong[(size_t) t] += ZSTD_isError (produced) || image != images[which] ? 1 : 0;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (wrong, std::vector<int> (3, 0));
}

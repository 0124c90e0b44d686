/*
 * Checks how files are loaded, unpacked and opened as trees, and how data files are written. The
 * helpers at the top build zstd and xz bytes in memory, some with headers altered by hand, and the
 * fixture writes them to a temporary folder and loads them through LoadFileBytes. That function
 * returns an empty text on success and an error otherwise, which is what most checks here rest on.
 * Further tests cover bookmarks, the choice of tree by OpenFileTree and the limit on unpacked
 * size. The tests of bookmarks and data files work in the data folder of the process rather than
 * in the temporary one.
 */
#include "common/DataFolder.h"
#include "state/FileFileTree.h"
#include "state/FileLoading.h"
#include "state/ArchiveFileTree.h"
#include "state/ZipFileTree.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::string;

    // With recordSize false the frame header leaves out the content size, so a reader learns it
    // only by unpacking. Such a frame is not a single segment either, which WithWindowLog needs.
    Bytes Zstd (const Bytes& data, bool recordSize = true)
    {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter (context, ZSTD_c_contentSizeFlag, recordSize ? 1 : 0);
        Bytes packed (ZSTD_compressBound (data.size()), '\0');
        const size_t size = ZSTD_compress2 (context, packed.data(), packed.size(), data.data(), data.size());
        ZSTD_freeCCtx (context);
        EXPECT_FALSE (ZSTD_isError (size));
        packed.resize (size);
        return packed;
    }

    Bytes Xz (const Bytes& data)
    {
        // The one-call encoder fails if the output does not fit, so the buffer starts at the
        // largest size the stream could have. The position in size starts at 0 and ends as the
        // packed length.
        Bytes packed (lzma_stream_buffer_bound (data.size()), '\0');
        size_t size = 0;
        EXPECT_EQ (lzma_easy_buffer_encode (6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*> (data.data()),
                                            data.size(), reinterpret_cast<uint8_t*> (packed.data()), &size,
                                            packed.size()),
                   LZMA_OK);
        packed.resize (size);
        return packed;
    }

    // The xz data with the dictionary its first block declares raised to 4 GiB: a decoder must hold the dictionary
    // whole, so it needs that much memory before it unpacks a byte.
    Bytes WithLargeDictionary (Bytes xz)
    {
        // The stream header takes 12 bytes. The first byte of the block header after it stores the
        // header's size in units of four, less one: a stored 2 means 12 bytes.
        const size_t header = 12, size = ((size_t) (uint8_t) xz[header] + 1) * 4;
        // 0x21 is the id of the LZMA2 filter and 0x01 the length of its properties, so the byte
        // after the pair is the dictionary size. The check below makes sure the match lies within
        // the block header and ahead of its checksum.
        const size_t filter = xz.find (Bytes ("\x21\x01", 2), header);
        EXPECT_LT (filter + 2, header + size - 4);
        // 40 is the highest code that the format allows for the dictionary size.
        xz[filter + 2] = 40;
        // The block header ends in a little-endian CRC32 of the bytes before it. Without a new one
        // the decoder would reject the header as damaged and never get as far as the memory it
        // asks for.
        const uint32_t crc = lzma_crc32 (reinterpret_cast<const uint8_t*> (xz.data() + header), size - 4, 0);
        for (size_t i = 0; i < 4; ++i)
            xz[header + size - 4 + i] = static_cast<char> (crc >> (8 * i));
        return xz;
    }

    // A frame that does not record its size, its header asking for a window of 2^windowLog bytes: what
    // `zstd --long=31` packs from a pipe.
    Bytes WithWindowLog (Bytes streamed, int windowLog)
    {
        // Byte 4 describes the frame header. Its top three bits must be clear, since otherwise a
        // content size is recorded or the window byte is absent, and byte 5 would mean something
        // else.
        EXPECT_EQ ((uint8_t) streamed[4] & 0xe0, 0) << "a frame without its size and without a single segment";
        // The upper five bits of the window byte hold the exponent above 10: a windowLog of 31
        // gives 21 << 3, which is 168. The lower three bits stay zero, so the window is exactly a
        // power of two.
        streamed[5] = static_cast<char> ((windowLog - 10) << 3);
        return streamed;
    }

    // A zstd frame header that declares the given content size, with no data behind it.
    Bytes ZstdHeaderDeclaring (uint64_t contentSize)
    {
        // The first four bytes are the zstd magic number. The descriptor 0xE0 announces an
        // eight-byte content size and a single segment, so the size follows at once, lowest byte
        // first, with no window byte between.
        Bytes header { '\x28', '\xB5', '\x2F', '\xFD', '\xE0' };
        for (int i = 0; i < 8; ++i)
            header += static_cast<char> (contentSize >> (8 * i));
        return header;
    }

    // Patch-like text of a known size.
    Bytes Text (size_t size)
    {
        Bytes text;
        for (int line = 0; text.size() < size; ++line)
            text += "   knob " + std::to_string (line) + " : 0." + std::to_string (line % 100) + "\n";
        // The loop stops at or past the size, so the last line may be cut to reach it exactly.
        text.resize (size);
        return text;
    }

    class FileLoadingTest : public ::testing::Test
    {
    protected:
        // EXPECT is used instead of ASSERT because a function that returns a value cannot contain
        // the bare return of an ASSERT.
        juce::File Make (const char* name, const Bytes& bytes)
        {
            const juce::File file = folder.GetChild (name);
            EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
            return file;
        }

        // Gives no bytes when loading failed, whatever the buffer holds, so a test that expects
        // contents cannot pass on partial output.
        static Bytes Load (const juce::File& file, std::string* error = nullptr, int32_t* packing = nullptr)
        {
            ByteBuffer out;
            const std::string text = LoadFileBytes (file, out, packing);
            if (error != nullptr)
                *error = text;
            return text.empty() ? Bytes (out.View()) : Bytes();
        }

        TempFolder folder;
    };
}

TEST_F (FileLoadingTest, ZstdIsRecognisedByItsContents)
{
    const Bytes text = Text (100000);
    struct Case
    {
        const char* name;
        Bytes bytes;
        int32_t packing;
    };
    // The same packed text appears under several extensions, and the packing reported must be the
    // same for each. The upper-case XZ shows that the case of that extension does not matter.
    const Case cases[] = {
        { "x.patch", Zstd (text), PackingZstd },
        { "x.bin", Zstd (text), PackingZstd },
        { "x.zst", Zstd (text), PackingZstd },
        // As `zstd -c` packs what it reads from a pipe: the frame does not record its size.
        { "streamed.zst", Zstd (text, false), PackingZstd },
        { "streamed.bin", Zstd (text, false), PackingZstd },
        { "two frames.zst", Zstd (text.substr (0, 1000), false) + Zstd (text.substr (1000)), PackingZstd },
        // As `zstd a; zstd b; cat` packs them: each frame records its own size.
        { "two sized frames.patch", Zstd (text.substr (0, 1000)) + Zstd (text.substr (1000)), PackingZstd },
        { "sized then streamed.zst", Zstd (text.substr (0, 1000)) + Zstd (text.substr (1000), false), PackingZstd },
        { "x.XZ", Xz (text), PackingXz },
        { "plain.txt", text, PackingNone },
    };
    for (const auto& c : cases)
    {
        std::string error;
        int32_t packing = -1;
        EXPECT_EQ (Load (Make (c.name, c.bytes), &error, &packing), text) << c.name;
        EXPECT_EQ (error, "") << c.name;
        EXPECT_EQ (packing, c.packing) << c.name;
    }

    // An empty file loads without being taken for a compressed one.
    int32_t packing = -1;
    EXPECT_EQ (Load (Make ("empty.txt", ""), nullptr, &packing), "");
    EXPECT_EQ (packing, PackingNone);
}

TEST_F (FileLoadingTest, MalformedFilesGiveClearErrorsAndStayIntact)
{
    const Bytes text = Text (200000);
    const Bytes xz = Xz (text);
    Bytes corruptZstd = Zstd (text);
    // Only the second half is altered, so the header with its recorded size stays intact and the
    // failure comes from unpacking, not from recognising the format.
    for (size_t i = corruptZstd.size() / 2; i < corruptZstd.size(); ++i)
        corruptZstd[i] = static_cast<char> (corruptZstd[i] ^ 0x5A);
    const Bytes streamed = Zstd (text, false);
    const Bytes xzWithLargeDictionary = WithLargeDictionary (xz);

    struct Case
    {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // Each error is compared as a prefix. The two declared sizes are 1 GiB and 3 GiB; the latter,
    // 3221225472, does not fit in a signed 32-bit integer and must still be reported as too large.
    // The window of 2^31 bytes is 2 GiB against the 128 MiB allowed. In short.xz the literal is
    // split because the 7 would otherwise be read as part of the hex escape.
    const Case cases[] = {
        { "not-zstd.zst", "plain text", "Unknown compression format" },
        { "corrupt.patch", corruptZstd, "Impossible decompression condition" },
        { "cut stream.zst", streamed.substr (0, streamed.size() / 2), "Impossible decompression condition" },
        { "stream then garbage.zst", streamed + "garbage", "Impossible decompression condition" },
        { "sized then garbage.zst", Zstd (text) + "garbage", "Impossible decompression condition" },
        { "wide window.zst", WithWindowLog (streamed, 31),
          "Decoding would need a window of more than the 128 MiB that unpacking zstd data may take" },
        { "huge.patch", ZstdHeaderDeclaring (uint64_t { 1 } << 30), "Decompressed data is too large" },
        { "beyond-int.patch", ZstdHeaderDeclaring (uint64_t { 3 } << 30), "Decompressed data is too large" },
        { "truncated.xz", xz.substr (0, xz.size() / 2), "Decoding failed after " },
        { "not-xz.xz", "plain text that is no xz stream", "Decoding failed after 0 bytes" },
        { "short.xz", Bytes ("\xFD" "7zXZ", 5), "Decoding failed after 0 bytes" },
        { "big dictionary.xz", xzWithLargeDictionary,
          "Decoding would need more than the 256 MiB of memory that unpacking xz data may take" },
    };
    for (const auto& c : cases)
    {
        const juce::File file = Make (c.name, c.bytes);
        std::string error;
        Load (file, &error);
        EXPECT_EQ (error.substr (0, c.error.size()), c.error) << c.name;
        // An expected text that ends in a space stops just before a byte count that depends on the
        // decoder, so only the last word of the message is checked beyond it.
        if (c.error.back() == ' ')
        {
            EXPECT_EQ (error.substr (error.size() - 5), "bytes") << error;
        }

        // Loading must leave the file alone even when it fails, so its bytes are compared with
        // those written.
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after)) << c.name;
        EXPECT_EQ (Bytes (static_cast<const char*> (after.getData()), after.getSize()), c.bytes) << c.name;
    }
}

TEST_F (FileLoadingTest, MissingFilesAndFolders)
{
    // A folder is reported in the same words as a missing file.
    std::string error;
    Load (folder.GetFolder(), &error);
    EXPECT_EQ (error, "File does not exist: " + folder.GetFolder().getFullPathName().toStdString());

    Load (folder.GetChild ("missing.patch"), &error);
    EXPECT_EQ (error, "File does not exist: " + folder.GetChild ("missing.patch").getFullPathName().toStdString());

    // A default juce::File has an empty path, so nothing follows the colon.
    Load (juce::File(), &error);
    EXPECT_EQ (error, "File does not exist: ");
}

TEST_F (FileLoadingTest, XzDamagedCheckStillLoads)
{
    const Bytes text = Text (5000);
    Bytes xz = Xz (text);
    // The footer's backward size gives the index size; the CRC64 check sits just before the index.
    const auto* footer = reinterpret_cast<const uint8_t*> (xz.data() + xz.size() - 12);
    // The footer is the last 12 bytes, and its bytes 4 to 7 hold the index size, lowest byte
    // first, in units of four less one. A stored 2 would mean an index of 12 bytes, so the
    // eight-byte check would start 12 + 12 + 8 = 32 bytes before the end.
    const uint32_t backward = footer[4] | (footer[5] << 8) | (footer[6] << 16) | (static_cast<uint32_t> (footer[7]) << 24);
    const size_t indexSize = (static_cast<size_t> (backward) + 1) * 4;
    // One flipped bit in the check leaves the packed data whole. The text therefore unpacks in
    // full, and the mismatch is not reported as an error.
    xz[xz.size() - 12 - indexSize - 8] ^= 0x01;

    std::string error;
    EXPECT_EQ (Load (Make ("damaged.xz", xz), &error), text);
    EXPECT_EQ (error, "");
}

TEST_F (FileLoadingTest, DecompressDataOnBytesInMemory)
{
    const Bytes text = Text (3000);
    const Bytes packed = Zstd (text);
    ByteBuffer out;
    EXPECT_EQ (DecompressData (reinterpret_cast<const uint8_t*> (packed.data()), static_cast<int32_t> (packed.size()),
                               PackingZstd, out),
               "");
    EXPECT_EQ (out.View(), text);
    // The frame records its size, and the buffer ends up with 64 bytes more than the 3000 of text.
    EXPECT_EQ (out.capacity, 64 + 3000);

    ByteBuffer copied;
    // The size argument alone decides how much is taken: 10 bytes of the 3000 here.
    EXPECT_EQ (DecompressData (reinterpret_cast<const uint8_t*> (text.data()), 10, PackingNone, copied), "");
    EXPECT_EQ (copied.View(), text.substr (0, 10));
}

TEST_F (FileLoadingTest, BookmarksAreFollowedOnlyInsideTheStore)
{
    const juce::File target = Make ("target.wav", "RIFF target bytes");
    // A bookmark is a text file that holds the full path of its target, here with a line break at
    // the end.
    const std::string line = target.getFullPathName().toStdString() + "\n";

    const juce::File outside = Make ("take.wav.bookmark", line);
    // Outside the store the same file is plain text, so its own line comes back and not the
    // contents of the target.
    EXPECT_EQ (Load (outside), line);

    // DataFolderFile creates the folder if it is missing, so the bookmarks can be written into it
    // directly.
    const juce::File store = DataFolderFile ("Bookmarks/Tavrel 3/VST3");
    const juce::File inside = store.getChildFile ("take.wav.bookmark");
    ASSERT_TRUE (inside.replaceWithData (line.data(), line.size()));
    int32_t packing = -1;
    EXPECT_EQ (Load (inside, nullptr, &packing), "RIFF target bytes");
    // The packing reported is that of the target, which is not compressed.
    EXPECT_EQ (packing, PackingNone);

    // Neither ".." nor a link leads from inside the store to a bookmark elsewhere.
    const juce::File elsewhere = DataFolderFile ("").getChildFile ("elsewhere.bookmark");
    ASSERT_TRUE (elsewhere.replaceWithData (line.data(), line.size()));
    EXPECT_EQ (Load (juce::File (DataFolderFile ("").getFullPathName() + "/Bookmarks/../elsewhere.bookmark")), line);
    // The link has a name inside the store, but the file it leads to lies outside, and that
    // decides.
    const juce::File link = store.getChildFile ("link.bookmark");
    ASSERT_TRUE (elsewhere.createSymbolicLink (link, true));
    EXPECT_EQ (Load (link), line);

    // A bookmark whose file is gone hands on its own bytes.
    const juce::File stale = store.getChildFile ("gone.bookmark");
    const std::string missingLine = folder.GetChild ("gone.wav").getFullPathName().toStdString() + "\n";
    ASSERT_TRUE (stale.replaceWithData (missingLine.data(), missingLine.size()));
    EXPECT_EQ (Load (stale), missingLine);
}

TEST_F (FileLoadingTest, OpenFileTreeChoosesTheKind)
{
    // A null path opens the data folder itself.
    std::unique_ptr<FileTree> dataFolder (OpenFileTree (nullptr, false, false));
    ASSERT_NE (dynamic_cast<FileFileTree*> (dataFolder.get()), nullptr);
    EXPECT_EQ (dataFolder->GetPath(), ResolveDataFolder (""));

    // A relative path opens below the data folder and its missing folders are created, while one
    // that climbs out gives null.
    std::unique_ptr<FileTree> child (OpenFileTree ("Lua/Scripts", false, true));
    ASSERT_NE (dynamic_cast<FileFileTree*> (child.get()), nullptr);
    EXPECT_TRUE (DataFolderFile ("").getChildFile ("Lua/Scripts").isDirectory());
    EXPECT_EQ (OpenFileTree ("../outside", false, true), nullptr);

    const juce::File zip = folder.GetChild ("bundle.ZIP");
    {
        // The inner scope closes the output stream, so the whole zip is on disk before
        // OpenFileTree reads it. The builder takes ownership of the memory stream passed to it.
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream ("print", 5, true), 0, "main.lua", juce::Time());
        juce::FileOutputStream stream (zip);
        ASSERT_TRUE (builder.writeToStream (stream, nullptr));
    }
    std::unique_ptr<FileTree> zipTree (OpenFileTree (zip.getFullPathName().toRawUTF8(), false, false));
    // The extension is in upper case and must still lead to a zip tree.
    ASSERT_NE (dynamic_cast<ZipFileTree*> (zipTree.get()), nullptr);
    ByteBuffer script;
    EXPECT_EQ (zipTree->ReadFile ("main.lua", script), "");
    EXPECT_EQ (script.View(), "print");
}

TEST_F (FileLoadingTest, OpenFileTreeReadsOnlyZstdArchives)
{
    ArchiveFileTree tree;
    // The entry has the same name as the archive file, but the two are unrelated: one is a path
    // inside the tree, the other a file on disk.
    ASSERT_TRUE (tree.WriteFile ("x.patch", "text", 4));
    const juce::File archive = folder.GetChild ("x.patch");
    ASSERT_TRUE (tree.SaveToFile (archive.getFullPathName().toStdString()));

    std::unique_ptr<FileTree> opened (OpenFileTree (archive.getFullPathName().toRawUTF8(), true, false));
    ASSERT_NE (dynamic_cast<ArchiveFileTree*> (opened.get()), nullptr);
    ByteBuffer text;
    opened->ReadFile ("x.patch", text);
    EXPECT_EQ (text.View(), "text");

    // The same image unpacked, or packed with xz, is not taken as an archive.
    ByteBuffer image;
    // LoadFileBytes removes the packing, so this buffer holds the bare image of the archive.
    ASSERT_EQ (LoadFileBytes (archive, image, nullptr), "");
    const Bytes raw (image.View());
    // The xz version would load through LoadFileBytes, so being refused here comes from
    // OpenFileTree accepting a narrower set of packings.
    for (const auto& [name, bytes] : { std::pair { "raw.patch", raw }, std::pair { "image.xz", Xz (raw) } })
        EXPECT_EQ (OpenFileTree (Make (name, bytes).getFullPathName().toRawUTF8(), true, false), nullptr) << name;

    // An archive needs a full path: a relative one gives null, as does a file that does not exist.
    EXPECT_EQ (OpenFileTree ("relative.patch", true, false), nullptr);
    EXPECT_EQ (OpenFileTree (folder.GetChild ("missing.patch").getFullPathName().toRawUTF8(), true, false), nullptr);
}

TEST (DataFiles, WriteDataFileWritesCrLfThroughATemporaryFile)
{
    // Only a lone line feed gains a carriage return. The pair after b is already complete and must
    // not become two carriage returns.
    EXPECT_EQ (WriteDataFile ("Settings/test.txt", "a\nb\r\nc\n"), "");
    const juce::File file = DataFolderFile ("").getChildFile ("Settings/test.txt");
    juce::MemoryBlock written;
    ASSERT_TRUE (file.loadFileAsData (written));
    EXPECT_EQ (written.toString(), "a\r\nb\r\nc\r\n");

    // The old contents are replaced as a whole, and no line break is added to a text that ends
    // without one.
    EXPECT_EQ (WriteDataFile ("Settings/test.txt", "replaced"), "");
    ByteBuffer read;
    EXPECT_EQ (LoadDataFile ("Settings/test.txt", read), "");
    EXPECT_EQ (read.View(), "replaced");
    // A temporary file left behind by either write would make this 2.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (DataFiles, WriteDataFileRefusesFoldersAndEscapes)
{
    // DataFolderFile turns the name into a folder, which puts a folder in the place where the file
    // would have to go.
    const juce::File folder = DataFolderFile ("Taken");
    ASSERT_TRUE (folder.getChildFile ("inside.txt").replaceWithText ("keep"));
    EXPECT_EQ (WriteDataFile ("Taken", "text"), "File " + folder.getFullPathName().toStdString() + " already exists!");
    EXPECT_EQ (folder.getChildFile ("inside.txt").loadFileAsString(), "keep");

    // Reading and writing refuse the same paths with the same message. The third path goes down
    // one level and up two, so it ends above the data folder; the empty path leaves nothing after
    // the colon.
    for (const char* path : { "../escape.txt", "/tmp/absolute.txt", "a/../../b.txt", "" })
    {
        EXPECT_EQ (WriteDataFile (path, "x"), std::string ("Invalid file name: ") + path);
        ByteBuffer out;
        EXPECT_EQ (LoadDataFile (path, out), std::string ("Invalid file name: ") + path);
    }
    EXPECT_FALSE (DataFolderFile ("").getSiblingFile ("escape.txt").exists());
}

// A limit by the packed size stops a decompression bomb at its header (zstd) or as soon as the count passes it (xz,
// and a zstd frame that does not record its size), before anything of that size is allocated; data within it, and
// everything without a limit, unpacks as before.
TEST_F (FileLoadingTest, ALimitByThePackedSizeStopsADecompressionBomb)
{
    // The limit allows 64 times the packed size, but at least 1048576 bytes and at most
    // MaxFileBytes. For 100 bytes the product is 6400, so the minimum applies; for 100000 it is
    // 6400000, which stands. 2^40 would give 2^46 and is capped. A default limit leaves only the
    // cap.
    const UnpackLimit limit { 64, 1 << 20 };
    EXPECT_EQ (limit.MostBytes (100), 1 << 20);
    EXPECT_EQ (limit.MostBytes (100000), 6400000);
    EXPECT_EQ (limit.MostBytes (int64_t { 1 } << 40), MaxFileBytes);
    EXPECT_EQ (UnpackLimit {}.MostBytes (100), MaxFileBytes);

    const Bytes zeros (64 << 20, '\0');
    const Bytes packedZeros = Zstd (zeros), streamedZeros = Zstd (zeros, false), xzZeros = Xz (zeros);
    // The errors below name the minimum of 1048576, which holds as long as 64 times the packed
    // size stays below it, so up to 16384 packed bytes.
    ASSERT_LT (packedZeros.size(), 64u << 10);
    // Digits at random pack to about half, as recorded sound does.
    Bytes digits (3 << 20, '0');
    // The fixed seed makes the digits the same on every run.
    std::mt19937 random (5);
    for (char& c : digits)
        c = (char) ('0' + random() % 10);
    const Bytes packedText = Zstd (digits), streamedText = Zstd (digits, false), xzText = Xz (digits);
    // Where the frames record their sizes, the error can name the full 67108864, summed over both
    // frames if there are two. For xz and streamed data the size is unknown, so it says only that
    // the count went past the limit. The 3145728 digits are above the minimum of 1048576 as well,
    // so they load because of the factor of 64.
    const struct
    {
        const char* name;
        Bytes bytes;
        std::string error;
    } cases[] {
        { "zeros.wav", packedZeros, "Decompressed data is too large: " + std::to_string (packedZeros.size())
                                        + " packed bytes would unpack to 67108864, more than the 1048576 they may" },
        { "zeros.wav.xz", xzZeros, "Decompressed data is too large: " + std::to_string (xzZeros.size())
                                       + " packed bytes would unpack to more than 1048576, more than the 1048576 they may" },
        { "streamed zeros.wav", streamedZeros, "Decompressed data is too large: " + std::to_string (streamedZeros.size())
                                                   + " packed bytes would unpack to more than 1048576, more than the 1048576 they may" },
        { "two frames of zeros.wav", Zstd (zeros.substr (0, 32 << 20)) + Zstd (zeros.substr (32 << 20)),
          "Decompressed data is too large: " + std::to_string (2 * Zstd (zeros.substr (32 << 20)).size())
              + " packed bytes would unpack to 67108864, more than the 1048576 they may" },
        { "digits.wav", packedText, "" },
        { "two frames of digits.wav", Zstd (digits.substr (0, 1 << 20)) + Zstd (digits.substr (1 << 20)), "" },
        { "streamed digits.wav", streamedText, "" },
        { "digits.wav.xz", xzText, "" },
    };
    for (const auto& c : cases)
    {
        ByteBuffer out;
        const juce::File file = Make (c.name, c.bytes);
        EXPECT_EQ (LoadFileBytes (file, out, nullptr, limit), c.error) << c.name;
        if (c.error.empty())
            EXPECT_TRUE (out.View() == digits) << c.name;
        else
            EXPECT_LT (out.capacity, 2 << 20) << c.name;
        // The same file loads when no limit is passed, so the refusal above comes from the limit
        // and not from the bytes.
        ByteBuffer unlimited;
        EXPECT_EQ (LoadFileBytes (file, unlimited, nullptr), "") << c.name;
    }
}

/*
 * Pins down the byte format of an archive image and the behaviour of the tree that holds its
 * entries. The helpers at the top write raw images word by word, so the parser is tested against
 * bytes that its own writer did not make. In the other direction a tree is serialised to a zstd
 * frame, unpacked again and compared as a plain image, which keeps most checks independent of how
 * zstd packs. The later tests cover the tree's naming, reading and listing rules, saving to disk
 * and damaged frames. Tests share no state, as each builds its own trees, buffers and folders.
 */
#include "state/ArchiveFileTree.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<uint8_t>;

    // Appends the word low byte first whatever the machine's own byte order: 0x457 becomes 57 04
    // 00 00.
    void Word (Bytes& bytes, uint32_t word)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back (static_cast<uint8_t> (word >> (8 * i)));
    }

    // A name has no length field in the image; the zero byte after it is what ends it, so "a"
    // takes two bytes.
    void Name (Bytes& bytes, const std::string& name)
    {
        bytes.insert (bytes.end(), name.begin(), name.end());
        bytes.push_back (0);
    }

    // The eight bytes every accepted image here starts with. A caller must add at least the root's
    // entry count, which makes 12 bytes the smallest complete image.
    Bytes Header()
    {
        Bytes bytes;
        Word (bytes, 0x2C0);
        Word (bytes, 0x202);
        return bytes;
    }

    // An image whose entries nest levels deep, each named "n" with no data.
    Bytes Nested (int levels)
    {
        Bytes bytes = Header();
        for (int i = 0; i < levels; ++i)
        {
            // Each round opens a list of one entry and leaves that entry's own list unwritten, so
            // the next round's count becomes the child list of this one.
            Word (bytes, 1);
            Word (bytes, 0x457);
            Name (bytes, "n");
            Word (bytes, 0);
        }
        // Closes the innermost entry with an empty child list; without it the image would end
        // where a count is due.
        Word (bytes, 0);
        return bytes;
    }

    // An image whose root holds folders, each with the given number of empty files.
    Bytes Folders (const std::vector<uint32_t>& files)
    {
        Bytes bytes = Header();
        Word (bytes, static_cast<uint32_t> (files.size()));
        for (size_t f = 0; f < files.size(); ++f)
        {
            Word (bytes, 0x457);
            Name (bytes, "f" + std::to_string (f));
            Word (bytes, 0);
            // The entry's child count follows its data, and the data is empty here. A file is
            // written the same way with a count of 0, so only having children sets a folder apart.
            Word (bytes, files[f]);
            for (uint32_t i = 0; i < files[f]; ++i)
            {
                Word (bytes, 0x457);
                Name (bytes, "e" + std::to_string (i));
                Word (bytes, 0);
                Word (bytes, 0);
            }
        }
        return bytes;
    }

    // Parses an unpacked image, not a zstd frame. FromBytes hands over a raw pointer that the
    // caller owns, and null means the image was refused.
    std::unique_ptr<ArchiveFileTree> Read (const Bytes& bytes)
    {
        return std::unique_ptr<ArchiveFileTree> (
            ArchiveFileTree::FromBytes (bytes.data(), static_cast<int32_t> (bytes.size())));
    }

    // Reverses the packing with zstd itself, sizing the buffer from the frame header, so a frame
    // that does not record its content size fails here. The checks are EXPECT because GoogleTest's
    // ASSERT macros need a function that returns void.
    Bytes Unpack (const ByteBuffer& packed)
    {
        const unsigned long long size = ZSTD_getFrameContentSize (packed.data, static_cast<size_t> (packed.size));
        EXPECT_NE (size, ZSTD_CONTENTSIZE_UNKNOWN);
        EXPECT_NE (size, ZSTD_CONTENTSIZE_ERROR);
        Bytes image (static_cast<size_t> (size));
        EXPECT_EQ (ZSTD_decompress (image.data(), image.size(), packed.data, static_cast<size_t> (packed.size)), size);
        return image;
    }

    // The tree's plain image by way of Serialize and Unpack, for comparing trees by content and
    // not by their compressed bytes.
    Bytes Image (const ArchiveFileTree& tree)
    {
        ByteBuffer packed;
        EXPECT_TRUE (tree.Serialize (packed));
        return Unpack (packed);
    }

    // Expects success even for a name that is already there, since a second write reports true
    // although it changes nothing.
    void Write (FileTree& tree, const std::string& name, const std::string& bytes)
    {
        EXPECT_TRUE (tree.WriteFile (name, bytes.data(), static_cast<int32_t> (bytes.size())));
    }

    // An empty return from ReadFile is the success value, but a missing name gives it too. A
    // caller therefore has to compare the text to know that the entry was there.
    std::string Read (const FileTree& tree, const std::string& name)
    {
        ByteBuffer out;
        EXPECT_EQ (tree.ReadFile (name, out), "");
        return std::string (out.View());
    }
}

TEST (ArchiveImage, WorkedExampleAndEmptyArchive)
{
    ArchiveFileTree tree;
    EXPECT_EQ (Image (tree), (Bytes { 0xC0, 0x02, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0, 0 }));

    Write (tree, "a", "xyz");
    // The 29 bytes in order: 8 of header, the count 1, the tag 0x457, "a" and its zero, the length
    // 3, "xyz", and the entry's own child count 0.
    const Bytes expected { 0xC0, 0x02, 0, 0, 0x02, 0x02, 0, 0, 0x01, 0, 0, 0, 0x57, 0x04, 0, 0, 0x61, 0x00,
                           0x03, 0, 0, 0, 0x78, 0x79, 0x7A, 0, 0, 0, 0 };
    EXPECT_EQ (Image (tree), expected);

    const auto read = Read (expected);
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (::Read (*read, "a"), "xyz");
}

TEST (ArchiveImage, RoundTripKeepsNestedEntriesAndBinaryData)
{
    ArchiveFileTree tree;
    Write (tree, "Song.patch", "\"Song\" : Patch\n{\n}");
    FileTree* folder = tree.GetOrCreateChild ("Song", false);
    ASSERT_NE (folder, nullptr);
    // The explicit length of 7 keeps the zero byte and the two bytes after it; built from the
    // literal alone, the string would stop at "RIFF".
    Write (*folder, "take.wav", std::string ("RIFF\0\x01\x02", 7));
    Write (*folder->GetOrCreateChild ("deeper", true), "x", std::string (5000, '\x7F'));

    const auto read = Read (Image (tree));
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (::Read (*read, "Song.patch"), "\"Song\" : Patch\n{\n}");
    EXPECT_EQ (::Read (*read->GetChild ("Song"), "take.wav"), std::string ("RIFF\0\x01\x02", 7));
    EXPECT_EQ (::Read (*read->GetChild ("Song")->GetChild ("deeper"), "x"), std::string (5000, '\x7F'));
    EXPECT_EQ (Image (*read), Image (tree));
}

// Two calls on one tree must agree, and so must trees filled in opposite orders, so the image
// cannot depend on the order of writing. The packed bytes are compared here, not the unpacked
// image.
TEST (ArchiveImage, SerialisingIsDeterministic)
{
    ArchiveFileTree first, second;
    Write (first, "b", "2");
    Write (first, "a", "1");
    Write (second, "a", "1");
    Write (second, "b", "2");

    ByteBuffer once, twice, other;
    ASSERT_TRUE (first.Serialize (once));
    ASSERT_TRUE (first.Serialize (twice));
    ASSERT_TRUE (second.Serialize (other));
    EXPECT_EQ (once.View(), twice.View());
    EXPECT_EQ (once.View(), other.View());
}

TEST (ArchiveImage, SerializeAppendsToWhatIsThere)
{
    ArchiveFileTree tree;
    Write (tree, "a", "xyz");
    ByteBuffer out;
    AppendRawText (out, "head");
    ASSERT_TRUE (tree.Serialize (out));
    ByteBuffer alone;
    ASSERT_TRUE (tree.Serialize (alone));
    EXPECT_EQ (out.View(), "head" + std::string (alone.View()));
}

TEST (ArchiveImage, MalformedImagesGiveNull)
{
    // Builds a one-entry image from parts that may contradict each other. The name goes in without
    // a terminator, so each case brings its own zero, and the length is written as given, whatever
    // size the data has.
    const auto withEntry = [] (const std::string& name, uint32_t tag, uint32_t length, const std::string& data)
    {
        Bytes bytes = Header();
        Word (bytes, 1);
        Word (bytes, tag);
        bytes.insert (bytes.end(), name.begin(), name.end());
        Word (bytes, length);
        bytes.insert (bytes.end(), data.begin(), data.end());
        Word (bytes, 0);
        return bytes;
    };
    using namespace std::string_literals;

    // A complete empty image with one byte too many: the parser has to use up the input exactly.
    Bytes trailing = Header();
    Word (trailing, 0);
    trailing.push_back (0);

    Bytes bigEndian { 0, 0, 0x02, 0xC0, 0, 0, 0x02, 0x02, 0, 0, 0, 0 };

    Bytes duplicate = Header();
    Word (duplicate, 2);
    for (int i = 0; i < 2; ++i)
    {
        Word (duplicate, 0x457);
        Name (duplicate, "same");
        Word (duplicate, 0);
        Word (duplicate, 0);
    }

    Bytes missingEntries = Header();
    Word (missingEntries, 3);

    // The input stops right after the letter, so a search for the name's end has to stop at the
    // end of the buffer.
    Bytes noNameEnd = Header();
    Word (noNameEnd, 1);
    Word (noNameEnd, 0x457);
    noNameEnd.push_back ('a');

    // The s suffix matters in these names: "a\0"s is two characters long, while a plain literal
    // turned into a string would lose its zero. In the length cases only five bytes follow the
    // length field, the "x" and the closing count, against the 100 or 0xFFFFFFFF claimed.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        { "too short", Bytes (11, 0) },
        { "big-endian header", bigEndian },
        { "trailing byte", trailing },
        { "wrong tag", withEntry ("a\0"s, 0x458, 1, "x") },
        { "empty name", withEntry ("\0"s, 0x457, 1, "x") },
        { "name runs to the end", noNameEnd },
        { "length past the end", withEntry ("a\0"s, 0x457, 100, "x") },
        { "huge length", withEntry ("a\0"s, 0x457, 0xFFFFFFFF, "x") },
        { "duplicate name", duplicate },
        { "count beyond the data", missingEntries },
        { "parent folder name", withEntry ("../escape\0"s, 0x457, 1, "x") },
        { "absolute name", withEntry ("/etc/passwd\0"s, 0x457, 1, "x") },
        { "inner parent folder", withEntry ("a/../../b\0"s, 0x457, 1, "x") },
        { "nested too deep", Nested (129) },
    };
    for (const auto& [what, bytes] : cases)
        EXPECT_EQ (Read (bytes), nullptr) << what;

    // The size 12 is that of a valid empty image, so the size alone gives no reason to refuse and
    // the null pointer has to be caught itself.
    EXPECT_EQ (ArchiveFileTree::FromBytes (nullptr, 12), nullptr);
}

TEST (ArchiveImage, EntriesOfTheWholeTreeAreCapped)
{
    // The case numbers below are worked out from this cap, so changing it stops the build here
    // until they are changed too.
    static_assert (ArchiveFileTree::MaxEntries == 65536);
    // Folders count as entries, and the cap is over every list together.
    struct Case { std::vector<uint32_t> files; bool accepted; };
    // One folder with 65535 files makes 65536 entries, just at the cap, and one file more is
    // refused. Two folders with 32767 files each also make 2 + 65534 = 65536, while 32767 and
    // 32768 make 65537, although neither list is near the cap by itself.
    for (const auto& c : { Case { { 65535 }, true }, Case { { 65536 }, false }, Case { { 32767, 32767 }, true },
                           Case { { 32767, 32768 }, false } })
        EXPECT_EQ (Read (Folders (c.files)) != nullptr, c.accepted) << c.files.size() << " folders, " << c.files.back();
}

TEST (ArchiveImage, AcceptedEdges)
{
    Bytes empty = Header();
    Word (empty, 0);
    const auto emptyTree = Read (empty);
    ASSERT_NE (emptyTree, nullptr);
    // An empty archive parses to a real tree that is not valid, so a null result and IsValid
    // answer different questions.
    EXPECT_FALSE (emptyTree->IsValid());

    // The deepest nesting accepted; the malformed cases hold the other side of the limit, 129.
    EXPECT_NE (Read (Nested (128)), nullptr);

    // The same name in different lists is allowed.
    Bytes sameNames = Header();
    Word (sameNames, 1);
    Word (sameNames, 0x457);
    Name (sameNames, "x");
    Word (sameNames, 0);
    Word (sameNames, 1);
    Word (sameNames, 0x457);
    Name (sameNames, "x");
    Word (sameNames, 0);
    Word (sameNames, 0);
    const auto tree = Read (sameNames);
    ASSERT_NE (tree, nullptr);
    // The outer "x" counts as a folder because its list holds the inner "x".
    EXPECT_TRUE (tree->IsFolder ("x"));
}

// Checks the buffers that parsing makes, not those of the tree written first. The pairs fit a
// capacity of 64 for data shorter than 64 bytes and of the length plus 64 from there on: 63 gives
// 64, 64 gives 128 and 1000 gives 1064.
TEST (ArchiveImage, EntryBuffersGetRoomForTheirData)
{
    for (const auto& [length, capacity] : { std::pair { 63, 64 }, std::pair { 64, 128 }, std::pair { 1000, 1064 } })
    {
        ArchiveFileTree tree;
        Write (tree, "e", std::string (static_cast<size_t> (length), 'd'));
        const auto read = Read (Image (tree));
        ASSERT_NE (read, nullptr);
        const ByteBuffer* data = read->GetChild ("e")->GetData();
        EXPECT_EQ (data->size, length);
        EXPECT_EQ (data->capacity, capacity);
    }
}

TEST (ArchiveTree, FirstWriteWinsAndMissingNamesReadEmpty)
{
    ArchiveFileTree tree;
    EXPECT_FALSE (tree.IsValid());
    Write (tree, "a.wav", "first");
    Write (tree, "a.wav", "second");
    EXPECT_EQ (Read (tree, "a.wav"), "first");

    ByteBuffer out;
    AppendRawText (out, "kept");
    // A missing name is no error and leaves the buffer as it was, so Exists is the way to tell it
    // from an empty file.
    EXPECT_EQ (tree.ReadFile ("missing", out), "");
    EXPECT_EQ (out.View(), "kept");

    EXPECT_TRUE (tree.Exists ("a.wav"));
    EXPECT_FALSE (tree.IsFolder ("a.wav"));
    EXPECT_FALSE (tree.IsFolder (""));
    EXPECT_EQ (tree.GetChild ("missing"), nullptr);
    EXPECT_TRUE (tree.IsValid());
    EXPECT_EQ (tree.GetPath(), "");
}

TEST (ArchiveTree, ListFilesMatchesTheEndOfNames)
{
    ArchiveFileTree tree;
    for (const char* name : { "drum.wav", "b.WAV", "notes.txt" })
        Write (tree, name, "x");
    Write (*tree.GetOrCreateChild ("folder", false), "inner.wav", "x");

    std::vector<std::string> out { "existing" };
    // The ending matches whatever its case, and the result is the size of the whole list: one name
    // that was there plus two found makes 3.
    EXPECT_EQ (tree.ListFiles (out, false, ".WAV"), 3);
    EXPECT_EQ (out, (std::vector<std::string> { "existing", "b.WAV", "drum.wav" }));

    std::vector<std::string> recursive;
    // Asking for a recursive listing does not bring in "inner.wav" from the folder: entries of
    // child folders stay out either way. Names come in sorted order, though "drum.wav" was written
    // first.
    tree.ListFiles (recursive, true, ".wav");
    EXPECT_EQ (recursive, (std::vector<std::string> { "b.WAV", "drum.wav" }));
}

TEST (ArchiveTree, NamesMustStayInsideTheTree)
{
    ArchiveFileTree tree;
    // "a/../../x" starts inside the tree but climbs one level above its root, so checking just the
    // start of a name would not catch it. A backslash is refused as well.
    for (const char* name : { "", "../x", "/abs", "~/x", "a/../../x", "a\\b" })
    {
        EXPECT_FALSE (tree.WriteFile (name, "x", 1)) << name;
        EXPECT_EQ (tree.GetOrCreateChild (name, true), nullptr) << name;
    }
    // A refused name must leave nothing behind, not even the leading folder "a" of a longer path.
    EXPECT_FALSE (tree.IsValid());
}

TEST (ArchiveTree, ReadTextTree)
{
    ArchiveFileTree tree;
    Write (tree, "good.txt", "settings : { gain : 3 }");
    Write (tree, "bad.txt", "settings : { gain : }");

    std::unique_ptr<TextTreeNode> root (tree.ReadTextTree ("good.txt"));
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (ReadIntSetting (root.get(), "gain", 0), 3);
    // Text that does not parse gives null just as a missing file does, so the caller cannot tell
    // the two apart by the result.
    EXPECT_EQ (tree.ReadTextTree ("bad.txt"), nullptr);
    EXPECT_EQ (tree.ReadTextTree ("missing.txt"), nullptr);
}

TEST (ArchiveFile, SaveToFileReplacesTheFileWhole)
{
    TempFolder folder;
    const juce::File target = folder.GetChild ("x.patch");
    ASSERT_TRUE (target.replaceWithText ("old contents"));

    ArchiveFileTree tree;
    Write (tree, "x.patch", "\"x\" : Patch\n{\n}");
    ASSERT_TRUE (tree.SaveToFile (target.getFullPathName().toStdString()));

    juce::MemoryBlock saved;
    ASSERT_TRUE (target.loadFileAsData (saved));
    ByteBuffer packed;
    AppendBytes (packed, saved.getData(), static_cast<int32_t> (saved.getSize()));
    const auto read = Read (Unpack (packed));
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (::Read (*read, "x.patch"), "\"x\" : Patch\n{\n}");

    // No temporary files are left beside it.
    EXPECT_EQ (folder.GetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
    // Counts again without the flag that skips hidden files, so a leftover whose name starts with
    // a dot would show up here.
    EXPECT_EQ (folder.GetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (ArchiveFile, FailedSavesLeaveEverythingAsItWas)
{
    TempFolder folder;
    ArchiveFileTree tree;
    Write (tree, "a", "1");

    const juce::File directory = folder.GetChild ("taken.patch");
    ASSERT_TRUE (directory.createDirectory());
    ASSERT_TRUE (directory.getChildFile ("inside.txt").replaceWithText ("keep"));
    // A folder stands where the file should go; the save has to fail without removing it or what
    // it holds.
    EXPECT_FALSE (tree.SaveToFile (directory.getFullPathName().toStdString()));
    EXPECT_EQ (directory.getChildFile ("inside.txt").loadFileAsString(), "keep");

    EXPECT_FALSE (tree.SaveToFile (folder.GetChild ("missing/x.patch").getFullPathName().toStdString()));
    EXPECT_FALSE (tree.SaveToFile ("relative.patch"));
    // Only "taken.patch" may be there: the failed saves neither created the "missing" folder nor
    // left a temporary file. The count does not look inside folders, so "inside.txt" is not part
    // of it.
    EXPECT_EQ (folder.GetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// A packed archive carries its content's checksum: no flipped bit anywhere unpacks to different bytes.
TEST (ArchiveImage, PackedArchiveNeverUnpacksADamagedCopy)
{
    ArchiveFileTree tree;
    Write (tree, "Song.patch", "\"Song\" : Patch\n{\n   host 1 : Tavrel 3 HEX\n   {\n   }\n}");
    ByteBuffer packed;
    ASSERT_TRUE (tree.Serialize (packed));
    // Makes sure that the byte at index 4 exists before it is read; the frame's magic number fills
    // the four bytes before it.
    ASSERT_GT (packed.size, 5);
    // The checksum flag of the frame header descriptor.
    EXPECT_NE (packed.data[4] & 0x04, 0);

    const auto image = Unpack (packed);
    for (int32_t byte = 0; byte < packed.size; ++byte)
        for (int bit = 0; bit < 8; ++bit)
        {
            // A fresh copy for each flip keeps the damage to a single bit. Every bit of the frame
            // costs one decompression, so the packed text is kept short.
            Bytes damaged (packed.data, packed.data + packed.size);
            damaged[(size_t) byte] ^= static_cast<uint8_t> (1 << bit);
            // The spare 64 bytes let a damaged frame unpack to somewhat more than the image, so
            // that the comparison sees it instead of zstd failing for lack of room.
            Bytes out (image.size() + 64);
            const size_t produced = ZSTD_decompress (out.data(), out.size(), damaged.data(), damaged.size());
            // An error from zstd is a good outcome. A flip that it accepts passes only when the
            // output is still exactly the image.
            if (! ZSTD_isError (produced))
                EXPECT_EQ (Bytes (out.begin(), out.begin() + (std::ptrdiff_t) produced), image)
                    << "byte " << byte << ", bit " << bit;
        }
}

// The EXS and SFZ readers over fixtures written here.
#include "modules/media/EXSInstrument.h"
#include "modules/media/SFZBank.h"
#include "tests/support/EXSWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    // One instrument: a group with two zones (one looped past its end), an empty group, a zone of no group and one
    // of no sample, and a sample of 600 bytes.
    std::vector<uint8_t> Instrument (const char* signature, bool bigEndian)
    {
        EXSWriter exs (signature, bigEndian);
        exs.Chunk (0, 0, 0, "Instrument");
        // Zones refer to groups by index in the order the groups are written, so 0 is Strings and
        // 1 is Empty. Index 7 in the third zone matches neither.
        exs.Chunk (2, 0, 0, "Strings");
        exs.Chunk (2, 0, 0, "Empty");
        // The arguments run root key, low and high velocity, start and end frame, loop start and
        // end, loop flag, group index and sample index. Velocity 200 does not fit a signed byte,
        // and the loop end 50000 lies past the end frame 40000.
        exs.Zone (48, 1, 200, 10, 40000, 100, 50000, true, 0, 0);
        exs.Zone (60, 64, 127, 0, 30000, 100, 20000, false, 0, 0);
        exs.Zone (61, 1, 127, 0, 1, 0, 0, false, 7, 0);
        // Only sample 0 is written, so index 3 finds nothing. The region is kept all the same,
        // unlike that of the zone before it, which has no group to go into.
        exs.Zone (62, 1, 127, 0, 1, 0, 0, false, 0, 3);
        exs.Sample (600, "ignored name", "/Samples/Strings", "C3.wav");
        return exs.bytes;
    }

    // Starts from an empty bank, so whatever comes back was read from these bytes alone. An empty
    // bank can mean a refused file or one without groups; pass read to tell them apart. A relative
    // sample folder is resolved against folder.
    SampleBank Read (const std::vector<uint8_t>& bytes, bool* read = nullptr, const std::string& folder = "/banks")
    {
        SampleBank bank;
        const bool result = ReadEXSInstrument (bytes.data(), (int64_t) bytes.size(), folder, bank);
        if (read != nullptr)
            *read = result;
        return bank;
    }
}

TEST (EXSInstrument, BothByteOrdersGiveTheSameGroupsAndRegions)
{
    // The little-endian signatures are the big-endian ones with their four bytes reversed: SOBT
    // becomes TBOS and SOBJ becomes JBOS.
    for (const auto& [signature, bigEndian] : { std::pair { "SOBT", true }, std::pair { "SOBJ", true },
                                                std::pair { "TBOS", false }, std::pair { "JBOS", false } })
    {
        bool read = false;
        const SampleBank bank = Read (Instrument (signature, bigEndian), &read);
        ASSERT_TRUE (read) << signature;
        // The size checks are ASSERTs because the lines after them index into the bank, and a
        // short bank would be read out of bounds.
        ASSERT_EQ (bank.size(), 2u) << signature;
        EXPECT_EQ (bank[0].name, "Strings");
        EXPECT_EQ (bank[1].name, "Empty");
        EXPECT_TRUE (bank[1].regions.empty());
        // Of the four zones, 48, 60 and 62 name group 0 and stay in file order. Zone 61 names
        // group 7 and is dropped without the file being refused.
        ASSERT_EQ (bank[0].regions.size(), 3u) << signature;
        const auto& looped = bank[0].regions[0];
        EXPECT_EQ (looped.samplePath, "/Samples/Strings/C3.wav");
        EXPECT_EQ (looped.rootKey, 48);
        EXPECT_EQ (looped.lowVelocity, 1);
        // The velocity is read as a signed byte, so the 200 written above comes out as 200 - 256 =
        // -56.
        EXPECT_EQ (looped.highVelocity, -56);
        EXPECT_EQ (looped.startFrame, 10);
        EXPECT_EQ (looped.endFrame, 40000);
        EXPECT_EQ (looped.loopStart, 100);
        // The loop end is clipped to the end frame: 50000 was written and 40000 is kept.
        EXPECT_EQ (looped.loopEnd, 40000);
        EXPECT_EQ (looped.sampleRate, 0.0f);
        const auto& plain = bank[0].regions[1];
        EXPECT_EQ (plain.rootKey, 60);
        // The zone does hold loop points 100 and 20000, but its loop flag is off, so both are
        // reported as 0.
        EXPECT_EQ (plain.loopStart, 0);
        EXPECT_EQ (plain.loopEnd, 0);
        // With no sample to name, folder and file name are both empty and only the slash that
        // joins them is left.
        EXPECT_EQ (bank[0].regions[2].samplePath, "/");
    }
    // A bad signature, or a file too short to hold one, is refused.
    auto other = Instrument ("XXXX", true);
    // Set to true first, so the false below can only come from the reader having written its
    // result.
    bool read = true;
    EXPECT_TRUE (Read (other, &read).empty());
    EXPECT_FALSE (read);
    EXPECT_TRUE (Read ({ 0, 1, 2 }, &read).empty());
    EXPECT_FALSE (read);
}

TEST (EXSInstrument, ChunkSizesFollowTheLargeBodyRuleAndBadChunksRefuseTheFile)
{
    // One file of a header chunk, a group and a zone. The declared sizes are what the chunks
    // claim, which may differ from the bytes really written after them.
    struct Case
    {
        const char* what;
        int32_t headerDeclared;
        int32_t zoneDeclared;
        // Bytes added after the zone's, or cut from the file's end when below 0.
        int64_t padding;
        bool read;
        size_t regions;
        // Why it is refused.
        std::string rule;
    };
    // If the first chunk declares more than 32768, later sizes lose 32768 as well: 32872 - 32768 =
    // 104. After a small first chunk the size counts as it stands. A chunk has 84 bytes before its
    // body, so with a 100 byte header body the group is at 84 + 100 = 184 and the zone at 268. A
    // zone's fields take 180 bytes; it is written with 84 + 104 = 188, and cutting 10 leaves 178.
    const Case cases[] = {
        { "both large: the zone body is 104", 32872, 32872, 0, true, 1, {} },
        { "small header: the zone keeps 32872", 100, 32872, 32872 - 104, true, 1, {} },
        { "small header, a last chunk claiming more than the file holds", 100, 32872, 0, true, 1, {} },
        { "small header, the file ending within the zone's fields", 100, 32872, -10, false, 0,
          "an EXS chunk holds the fields it is read for within the file, and the one at byte 268 ends after 178 of the "
          "180 bytes they take" },
        { "a zone of 103 bytes", 0, 103, 0, false, 0, "an EXS zone chunk holds at least 104 bytes; the one at byte 168 holds 103" },
    };
    for (const Case& c : cases)
    {
        EXSWriter exs ("TBOS", false);
        // The body really written follows the same rule, so the next chunk starts where the reader
        // looks for it: 32872 writes 104 bytes and 100 writes 100.
        exs.Chunk (0, c.headerDeclared, c.headerDeclared > 32768 ? (size_t) (c.headerDeclared - 32768) : (size_t) c.headerDeclared);
        exs.Chunk (2, 0, 0, "Group");
        // Sample index -1 names no sample. The zone still has to give a region, which the region
        // count checks.
        exs.Zone (50, 1, 127, 0, 100, 0, 0, false, 0, -1, c.zoneDeclared);
        // A negative padding wraps when added to the unsigned size and wraps back to the right
        // length, so -10 drops the last ten bytes. A positive one appends zeros.
        exs.bytes.resize (exs.bytes.size() + c.padding, 0);
        // The bank is not empty at the start, which shows that a file that is read appends its
        // groups and a refused one leaves the bank as it was.
        SampleBank bank { { "Earlier", {} } };
        std::string rule;
        ASSERT_EQ (ReadEXSInstrument (exs.bytes.data(), (int64_t) exs.bytes.size(), "/banks", bank, &rule), c.read) << c.what;
        EXPECT_EQ (rule, c.rule) << c.what;
        ASSERT_EQ (bank.size(), c.read ? 2u : 1u) << c.what;
        EXPECT_EQ (bank[0].name, "Earlier");
        if (c.read)
        {
            EXPECT_EQ (bank[1].regions.size(), c.regions) << c.what;
        }
    }

    // A chunk that points back to itself or before would never end.
    EXSWriter backwards ("SOBT", true);
    backwards.Chunk (0, 0, 0);
    // The next chunk starts at this one's offset + 84 + the declared size, so -84 leads straight
    // back to this chunk. The refusal also discards the group already met.
    backwards.Chunk (2, -84, 0, "Loop");
    backwards.Chunk (2, 0, 0, "After");
    // Holds the reader's result, so false after the call means the file was refused.
    bool refused = true;
    EXPECT_TRUE (Read (backwards.bytes, &refused).empty());
    EXPECT_FALSE (refused);

    // A valid signature on a file shorter than one chunk: read, no groups.
    EXSWriter shortFile ("SOBT", true);
    shortFile.Chunk (0, 0, 0);
    bool read = false;
    EXPECT_TRUE (Read (shortFile.bytes, &read).empty());
    EXPECT_TRUE (read);
}

TEST (EXSInstrument, SampleChunksNameTheirFileByTheirSizeAndOldFoldersAreRepaired)
{
    TempFolder temp;
    // A folder of the old layout that still holds its file, and one whose file moved.
    const auto kept = temp.GetChild ("kept/Library/GarageBand/Horns");
    kept.createDirectory();
    // An empty file is enough, since the folder repair only asks whether the file exists.
    kept.getChildFile ("A2.wav").create();
    const std::string keptFolder = kept.getFullPathName().toStdString();
    // Neither this folder nor the repaired one is created. The repaired path is therefore given
    // without a file being there.
    const std::string movedFolder = temp.GetChild ("moved/Library/GarageBand/Horns").getFullPathName().toStdString();
    const std::string movedRepaired = temp.GetChild ("moved/Library/Application Support/GarageBand/Horns")
                                          .getFullPathName()
                                          .toStdString();

    struct Case
    {
        int32_t size;
        std::string name, folder, file;
        bool read;
        std::string path;
        // Bytes cut from the end of the file.
        size_t cut = 0;
    };
    // A sample chunk of 336 bytes is named by its name field, and from 592 on by its file field;
    // 400 lies between and is refused. Folder and file are joined with a slash even if the folder
    // ends in one, hence the double slash for D3.wav. The 600 byte chunk is 684 bytes long and its
    // fields take 676, so cutting 8 bytes is still read and cutting 9 is not.
    const Case cases[] = {
        { 336, "B2.wav", "/Samples", "unused.wav", true, "/Samples/B2.wav" },
        { 592, "unused", "/Samples", "C3.wav", true, "/Samples/C3.wav" },
        { 600, "unused", "/Samples/", "D3.wav", true, "/Samples//D3.wav" },
        { 600, "unused", keptFolder, "A2.wav", true, keptFolder + "/A2.wav" },
        { 600, "unused", movedFolder, "A2.wav", true, movedRepaired + "/A2.wav" },
        { 600, "unused", "Relative", "E3.wav", true, "/banks/Relative/E3.wav" },
        { 400, "unused", "/Samples", "F3.wav", false, "" },
        // The last chunk may claim more than the file holds, so long as the fields it is read for lie within it.
        { 600, "unused", "/Samples", "G3.wav", true, "/Samples/G3.wav", 8 },
        { 600, "unused", "/Samples", "G3.wav", false, "", 9 },
        { 336, "B2.wav", "/Samples", "unused.wav", false, "", 1 },
    };
    for (const Case& c : cases)
    {
        EXSWriter exs ("SOBT", true);
        exs.Chunk (0, 0, 0);
        exs.Chunk (2, 0, 0, "G");
        exs.Zone (50, 1, 127, 0, 100, 0, 0, false, 0, 0);
        // The writer returns the offset of the sample chunk, which the refusal text has to name.
        const size_t at = exs.Sample (c.size, c.name, c.folder, c.file);
        exs.bytes.resize (exs.bytes.size() - c.cut);
        SampleBank bank;
        std::string rule;
        const bool read = ReadEXSInstrument (exs.bytes.data(), (int64_t) exs.bytes.size(), "/banks", bank, &rule);
        ASSERT_EQ (read, c.read) << c.size << " " << c.folder << " " << c.cut;
        // The text is checked only for files cut short, such as 84 + 600 - 9 = 675 of 676 bytes or
        // 84 + 336 - 1 = 419 of 420. The 400 byte case is refused for its size.
        if (! c.read && c.cut > 0)
            EXPECT_EQ (rule, "an EXS chunk holds the fields it is read for within the file, and the one at byte " + std::to_string (at)
                                 + " ends after " + std::to_string (84 + c.size - (int32_t) c.cut) + " of the "
                                 + std::to_string (c.size == 336 ? 420 : 676) + " bytes they take");
        if (c.read)
        {
            ASSERT_EQ (bank.size(), 1u);
            ASSERT_EQ (bank[0].regions.size(), 1u);
            EXPECT_EQ (bank[0].regions[0].samplePath, c.path) << c.size << " " << c.folder;
        }
    }
}

namespace
{
    // The region fields the SFZ cases compare, in the order their tables list them. The sample
    // rate is left out.
    struct RegionSummary
    {
        std::string path;
        int32_t key, low, high, start, end, loopStart, loopEnd;
        bool operator== (const RegionSummary&) const = default;
    };

    // Lets gtest print a region in readable form when a comparison fails.
    std::ostream& operator<< (std::ostream& out, const RegionSummary& r)
    {
        return out << r.path << " key " << r.key << " vel " << r.low << ".." << r.high << " frames " << r.start << ".."
                   << r.end << " loop " << r.loopStart << ".." << r.loopEnd;
    }

    std::vector<std::pair<std::string, std::vector<RegionSummary>>> Summary (const SampleBank& bank)
    {
        std::vector<std::pair<std::string, std::vector<RegionSummary>>> out;
        for (const auto& group : bank)
        {
            out.push_back ({ group.name, {} });
            for (const auto& r : group.regions)
                out.back().second.push_back ({ r.samplePath, r.rootKey, r.lowVelocity, r.highVelocity, r.startFrame,
                                               r.endFrame, r.loopStart, r.loopEnd });
        }
        return out;
    }
}

TEST (SFZBank, TheScannerReadsHeadersOpcodesAndValuesAsTheFormatIsWritten)
{
    using Groups = std::vector<std::pair<std::string, std::vector<RegionSummary>>>;
    struct Case
    {
        const char* what;
        const char* text;
        Groups groups;
    };
    // Only velocities 0/0 are widened; lovel=10 with hivel=0 stays 10/0. Numbers are decimal, so
    // 036 is 36, and reading stops at the first other character, so 40abc is 40. Two slashes start
    // a comment even inside a value, which cuts c//d.wav to c. A drive letter does not make a path
    // absolute, so C:/lib/ still goes under /banks. In the last case the key 50 given to the group
    // does not reach the region, and <group >, <curve> and the unclosed <region add nothing.
    const Case cases[] = {
        { "capital headers, a spaced key, velocities 0/0 become 0/127",
          "<GROUP>\ngroup_label=Low\n<Region> sample=/s/a.wav\npitch_keycenter = 036\n",
          { { "Low", { { "/s/a.wav", 36, 0, 127, 0, 0, 0, 0 } } } } },
        { "a group and a region header on one line, two opcodes on a line",
          "<group><region>lovel=10 hivel=0\noffset=5 end=900\nloop_start=7 loop_end=99\n",
          { { "Group 1", { { "", 0, 10, 0, 5, 900, 7, 99 } } } } },
        { "a region before any group gets its own group; the number starts at 1",
          "<region>sample=x.wav\n<group>\n<region>sample=y.wav\n",
          { { "Group 1", { { "/banks/x.wav", 0, 0, 127, 0, 0, 0, 0 } } },
            { "Group 2", { { "/banks/y.wav", 0, 0, 127, 0, 0, 0, 0 } } } } },
        { "backslashes, comments and the default path",
          "default_path=C:\\lib\\\n<region>sample=a\\b.wav // the note\n<region>sample=c//d.wav\n",
          { { "Group 1", { { "/banks/C:/lib/a/b.wav", 0, 0, 127, 0, 0, 0, 0 },
                           { "/banks/C:/lib/c", 0, 0, 127, 0, 0, 0, 0 } } } } },
        { "a later default path only fills regions without a sample",
          "<region>sample=/a.wav\ndefault_path=/late/\n<region>pitch_keycenter=-3\n",
          { { "Group 1", { { "/a.wav", 0, 0, 127, 0, 0, 0, 0 }, { "/late/", -3, 0, 127, 0, 0, 0, 0 } } } } },
        { "region opcodes under a group, unknown opcodes and headers, digits then letters",
          "<group>pitch_keycenter=50\n<group >\n<curve>\n<region>lokey=1 hikey=2 pitch_keycenter=40abc\n<region\n",
          { { "Group 1", { { "", 40, 0, 127, 0, 0, 0, 0 } } } } },
    };
    for (const Case& c : cases)
    {
        SampleBank bank;
        ParseSFZText (c.text, "/banks", bank);
        EXPECT_EQ (Summary (bank), c.groups) << c.what;
    }

    // A name that is no UTF-8 is read as Latin-1.
    SampleBank bank;
    // The bytes ff and fe cannot occur in UTF-8. As Latin-1 they are U+00FF and U+00FE, which take
    // two bytes each in the expected path.
    ParseSFZText ("<region>sample=\xff\xfe.wav\n", "/banks", bank);
    ASSERT_EQ (bank.size(), 1u);
    EXPECT_EQ (bank[0].regions[0].samplePath, "/banks/\xc3\xbf\xc3\xbe.wav");
}

TEST (SFZBank, TheBuiltInCelloAndBassoonReadWithoutTheDisk)
{
    const std::string library = "/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files/";
    struct Case
    {
        const char* path;
        std::vector<std::pair<const char*, size_t>> groups;
    };
    const Case cases[] = {
        { "/Quorvane/Cello.sfz",
          { { "Legato Forte", 19 }, { "Legato Mezzo Forte", 19 }, { "Legato Piano", 19 }, { "Tremolo", 37 },
            { "Trills Half Tone", 36 }, { "Trills Whole Tone", 35 }, { "Pizzicato Forte", 38 },
            { "Pizzicato Mezzo Forte", 38 }, { "Staccato Down", 38 }, { "Staccato Up", 38 } } },
        { "/Quorvane/Bassoon.sfz", { { "Sus", 23 }, { "stacc", 23 } } },
    };
    for (const Case& c : cases)
    {
        SampleBank bank;
        ParseSFZ (c.path, bank);
        ASSERT_EQ (bank.size(), c.groups.size()) << c.path;
        size_t regions = 0;
        for (size_t g = 0; g < bank.size(); ++g)
        {
            EXPECT_EQ (bank[g].name, c.groups[g].first);
            EXPECT_EQ (bank[g].regions.size(), c.groups[g].second) << c.groups[g].first;
            regions += bank[g].regions.size();
        }
        // Comparing through std::string compares the text; two char pointers would compare
        // addresses. The cello's 317 is 3 * 19 + 37 + 36 + 35 + 4 * 38.
        EXPECT_EQ (regions, c.path == std::string ("/Quorvane/Cello.sfz") ? 317u : 46u);
    }

    SampleBank cello;
    ParseSFZ ("/Quorvane/Cello.sfz", cello);
    const auto& first = cello[0].regions[0];
    EXPECT_EQ (first.samplePath, library + "Cellos/Cellos-L_legato_f/VC-L_legato_f_C2.wav");
    EXPECT_EQ (first.rootKey, 36);
    EXPECT_EQ (first.lowVelocity, 0);
    EXPECT_EQ (first.highVelocity, 127);
    EXPECT_EQ (first.loopStart, 0);
    EXPECT_EQ (first.loopEnd, 0);
    // Every file name carries the note its key names, C4 being 60.
    const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    for (const auto& group : cello)
        for (const auto& region : group.regions)
        {
            // Key 36 gives names[0] and 36 / 12 - 1 = 2, so C2. The index relies on root keys not
            // being negative.
            const std::string note = std::string (names[region.rootKey % 12]) + std::to_string (region.rootKey / 12 - 1);
            EXPECT_TRUE (juce::String (region.samplePath).endsWith ("_" + note + ".wav")) << region.samplePath;
        }
    SampleBank bassoon;
    ParseSFZ ("/Quorvane/Bassoon.sfz", bassoon);
    EXPECT_EQ (bassoon[0].regions.front().samplePath, library + "Bassoon Solo/Bassoon-L_LV_na_sus_mf/FA-L_LV_na_sus_mf_A#1.wav");
    EXPECT_EQ (bassoon[0].regions.front().rootKey, 34);
    EXPECT_EQ (bassoon[1].regions.back().rootKey, 74);

    // Another letter case is a path on the disk, and there is none.
    SampleBank none;
    // Built-in paths are matched by exact case. Both calls share one bank, so neither a missing
    // file nor an empty path may add a group.
    ParseSFZ ("/quorvane/cello.sfz", none);
    ParseSFZ ("", none);
    EXPECT_TRUE (none.empty());
}

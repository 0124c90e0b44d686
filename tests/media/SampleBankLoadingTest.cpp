// Bank files of every kind through LoadSampleBank, over fixtures written here, and the check of their samples.
#include "modules/media/SampleBank.h"
#include "modules/media/SampleBankText.h"
#include "tests/support/EXSWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace
{
    // What one load gives back: the returned flag, the groups and the messages. The three are
    // checked separately, since a load can fail and still leave a group, or fail without a
    // message.
    struct Loaded
    {
        bool read = false;
        SampleBank bank;
        std::vector<std::string> errors;
    };

    // Each call starts from an empty bank, so a test can compare the whole group list. A test that
    // loads on top of earlier groups has to call LoadSampleBank with its own bank instead. Formats
    // matter to the sliced FLAC files alone here, and the other kinds are loaded with null.
    Loaded Load (const juce::File& file, juce::AudioFormatManager* formats = nullptr)
    {
        Loaded loaded;
        loaded.read = LoadSampleBank (file.getFullPathName().toStdString(), loaded.bank, loaded.errors, formats);
        return loaded;
    }

    // A bank text over the folder text with the given groups, padded with a comment line to more than 100 characters.
    std::string BankText (const std::string& folder, const std::string& groups)
    {
        // The folder is put between the quotes as given, so a caller that wants a slash before the
        // file names must pass one. The hundred trailing spaces take any text built here past the
        // 100 characters at which the reader still refuses, so even a bank without groups is long
        // enough.
        return "Test : Sampler\n{\n   sample path : \"" + folder + "\"\n" + groups + "}\n"
               + std::string (100, ' ');
    }

    // Names keep the order of the bank and repeat when groups share one, so comparing the list
    // checks order, count and duplicates at once.
    std::vector<std::string> GroupNames (const SampleBank& bank)
    {
        std::vector<std::string> names;
        for (const auto& group : bank)
            names.push_back (group.name);
        return names;
    }

    // Reads a text file beginning "LENGTH n" as n silent frames at 44.1 kHz, whatever it holds.
    class ClaimedLengthFormat final : public juce::AudioFormat
    {
    public:
        // The .flac extension is what makes a format manager offer this format the files of that
        // ending.
        ClaimedLengthFormat() : juce::AudioFormat ("Claimed length", ".flac") {}
        juce::Array<int> getPossibleSampleRates() override { return { 44100 }; }
        juce::Array<int> getPossibleBitDepths() override { return { 16 }; }
        bool canDoStereo() override { return false; }
        bool canDoMono() override { return true; }

        // Ownership follows JUCE's rule for formats: on success the reader takes the stream and
        // deletes it with itself, and on failure the stream is deleted only when the caller asks
        // for that. Deleting it regardless would free it twice for a caller that keeps it.
        juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
        {
            const auto text = stream->readString();
            if (! text.startsWith ("LENGTH "))
            {
                if (deleteStreamIfOpeningFails)
                    delete stream;
                return nullptr;
            }
            // The number is read from after the first space up to the first character that is no
            // digit, so "LENGTH 169003" followed by padding gives 169003. A 64-bit value is
            // needed, as the tests claim lengths past 2^31 - 1.
            return new Reader (stream, text.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue());
        }
        juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
        {
            return nullptr;
        }

    private:
        struct Reader final : juce::AudioFormatReader
        {
            // The base class only stores the stream and the format name. The public fields set
            // here are all that a caller learns of the audio, so the claimed length is believed
            // without any samples behind it.
            Reader (juce::InputStream* stream, int64_t frames) : juce::AudioFormatReader (stream, "Claimed length")
            {
                sampleRate = 44100.0;
                bitsPerSample = 16;
                lengthInSamples = frames;
                numChannels = 1;
            }
            // A caller may pass null for a channel it does not want, so each destination is tested
            // before it is filled. The offset counts from the start of the destination, not of the
            // file.
            bool readSamples (int* const* destinations, int channels, int offset, juce::int64, int count) override
            {
                for (int c = 0; c < channels; ++c)
                    if (destinations[c] != nullptr)
                        std::fill (destinations[c] + offset, destinations[c] + offset + count, 0);
                return true;
            }
        };
    };

    // A mono FLAC file of the given length in frames.
    void WriteFlac (const juce::File& file, int64_t frames)
    {
        // A FileOutputStream on an existing file writes on from its end, so a leftover file of
        // this name must go first.
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::FlacAudioFormat flac;
        // The writer takes over the stream only if it is created. The unique_ptr therefore keeps
        // the stream until the check below has passed, and is released only then: sooner would
        // leak it on failure, and never would delete it twice.
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        // A quiet tone: every reader of audio files refuses one of a thousand bytes or fewer, as digital silence packs.
        juce::AudioBuffer<float> block (1, 4096);
        for (int i = 0; i < 4096; ++i)
            block.setSample (0, i, 0.01f * (float) std::sin (0.1 * i));
        // The last block is cut to what remains, so that the file has exactly the length asked
        // for. For 169003 frames that is 41 blocks of 4096 and one of 1067. The length has to be
        // exact, because one frame more or less decides whether a file is accepted as sliced.
        for (int64_t written = 0; written < frames; written += 4096)
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (block, 0, (int) std::min<int64_t> (4096, frames - written)));
    }
}

TEST (SampleBankText, GroupsAndRegionsReadAsWritten)
{
    TempFolder temp;
    const auto library = temp.GetChild ("lib");
    library.createDirectory();
    const std::string folder = library.getFullPathName().toStdString();
    // Of the six blocks in the first group four become regions. The c.wav block has pitch 0 and
    // d.wav has no pitch, and both are dropped. The b.wav block is kept although its kind is
    // Sample and its name repeats region0. The loose value and the region outside any group add
    // nothing, and the second group called First stays a group of its own.
    const std::string text = BankText (folder,
        "   First : Group\n   {\n"
        "      region0 : Region\n      {\n         sample : \"a.wav\"\n         pitch : 40\n"
        "         velocity : [1,90]\n         crop : [256,178944]\n      }\n"
        "      region0 : Sample\n      {\n         sample : \"b.wav\"\n         pitch : 41\n      }\n"
        "      region1 : Region\n      {\n         sample : \"c.wav\"\n         pitch : 0\n      }\n"
        "      region2 : Region\n      {\n         sample : \"d.wav\"\n      }\n"
        "      region3 : Region\n      {\n         sample : \"e.wav\"\n         pitch : 43\n         velocity : [1]\n"
        "         crop : [1,2,3]\n      }\n"
        "      region4 : Region\n      {\n         sample : \"h.wav\"\n         pitch : 46\n         velocity : [5,x]\n"
        "      }\n"
        "      loose : 5\n   }\n"
        "   Empty : Group\n   {\n   }\n"
        "   outside : Region\n   {\n      sample : \"f.wav\"\n      pitch : 44\n   }\n"
        "   First : Group\n   {\n      r : Region\n      {\n         sample : \"g.wav\"\n         pitch : 45\n      }\n   }\n");
    // A group already in the bank shows that reading appends and does not replace. The indices
    // below therefore start at 1.
    SampleBank bank { { "Earlier", {} } };
    std::vector<std::string> errors;
    // The bank's own path lies in a folder unrelated to the samples, which shows that an absolute
    // sample path is not resolved against it.
    ASSERT_TRUE (ReadSampleBankText (text, "/elsewhere/bank.opensampler", bank, errors));
    EXPECT_TRUE (errors.empty());
    EXPECT_EQ (GroupNames (bank), (std::vector<std::string> { "Earlier", "First", "Empty", "First" }));
    ASSERT_EQ (bank[1].regions.size(), 4u);
    // No separator is put between the folder and the file name.
    const auto& a = bank[1].regions[0];
    EXPECT_EQ (a.samplePath, folder + "a.wav");
    EXPECT_EQ (a.rootKey, 40);
    EXPECT_EQ (a.lowVelocity, 1);
    EXPECT_EQ (a.highVelocity, 90);
    EXPECT_EQ (a.startFrame, 256);
    EXPECT_EQ (a.endFrame, 178944);
    EXPECT_EQ (a.loopStart, 0);
    EXPECT_EQ (a.sampleRate, 0.0f);
    EXPECT_EQ (bank[1].regions[1].samplePath, folder + "b.wav");
    // No velocity line was written for this region, and the range then stays at 0 to 0 and is not
    // widened to the full range.
    EXPECT_EQ (bank[1].regions[1].highVelocity, 0);
    // Index 2 is e.wav, as c.wav and d.wav were dropped. Its velocity has one element and its crop
    // three, and neither sets anything: the low velocity stays 0 and does not become the 1 that
    // was written.
    const auto& e = bank[1].regions[2];
    EXPECT_EQ (e.rootKey, 43);
    EXPECT_EQ (e.lowVelocity, 0);
    EXPECT_EQ (e.highVelocity, 0);
    EXPECT_EQ (e.endFrame, 0);
    // An element that is no number reads 0.
    const auto& h = bank[1].regions[3];
    EXPECT_EQ (h.lowVelocity, 5);
    EXPECT_EQ (h.highVelocity, 0);
    EXPECT_TRUE (bank[2].regions.empty());
    ASSERT_EQ (bank[3].regions.size(), 1u);
}

TEST (SampleBankText, TheLengthTheFolderAndTheTextDecide)
{
    TempFolder temp;
    temp.GetChild ("lib").createDirectory();
    const std::string group = "   G : Group\n   {\n      r : Region\n      {\n         sample : \"x.wav\"\n"
                              "         pitch : 50\n      }\n   }\n";
    // A relative folder is the bank's own sub-folder, with ".." allowed.
    const auto bankPath = temp.GetChild ("banks/mine/bank.opensampler").getFullPathName().toStdString();
    temp.GetChild ("banks/mine").createDirectory();
    // The cut keeps the whole bank, 43 characters, and 57 of the padding spaces. Its folder does
    // not exist beside the bank file, yet no message is expected, so the length has to be judged
    // before the folder.
    const std::string exact = BankText ("lib/", "").substr (0, 100);
    struct Case
    {
        const char* what;
        std::string text;
        bool read;
        std::vector<std::string> errors;
        size_t groups;
    };
    // 50 two-byte characters are 100 characters, not 100 bytes.
    std::string accents;
    for (int n = 0; n < 50; ++n)
        accents += "\xc3\xa9";
    // The rows cover three outcomes. A text of 100 characters or fewer is refused silently, a
    // longer one without a root reads as a bank with no groups, and a folder that is not there is
    // refused with a message. Leaving out the sample path counts as a folder that is not there.
    const Case cases[] = {
        { "100 characters", exact, false, {}, 0 },
        { "100 characters in 150 bytes", accents + std::string (50, ' '), false, {}, 0 },
        { "101 characters in 151 bytes", accents + std::string (51, ' '), true, {}, 0 },
        { "101 characters without a root", std::string (101, ' '), true, {}, 0 },
        { "relative to the bank", BankText ("../../lib/", group), true, {}, 1 },
        { "no folder there", BankText ("../missing/", group), false, { "samples dont exist" }, 0 },
        { "no sample path", "Test : Sampler\n{\n" + group + "}\n" + std::string (100, ' '), false,
          { "samples dont exist" }, 0 },
    };
    for (const Case& c : cases)
    {
        SampleBank bank;
        std::vector<std::string> errors;
        EXPECT_EQ (ReadSampleBankText (c.text, bankPath, bank, errors), c.read) << c.what;
        EXPECT_EQ (errors, c.errors) << c.what;
        // This has to stop the test on a mismatch, since the check below indexes the first group.
        ASSERT_EQ (bank.size(), c.groups) << c.what;
        if (c.groups == 1)
        {
            // The folder is resolved before the file name is added: from banks/mine, "../../lib/"
            // comes out as the lib folder itself, with no ".." left in the path.
            EXPECT_EQ (bank[0].regions[0].samplePath, temp.GetChild ("lib").getFullPathName().toStdString() + "/x.wav");
        }
    }
}

TEST (SampleBankText, TheTwelveBuiltInTextsHoldTheirGroupsAndTellingRows)
{
    struct Case
    {
        const char* bank;
        // Kept apart from the bank's name because the two can differ: the Tuba text calls its root
        // "sampler".
        const char* rootLine;
        // Relative to one of the two library roots below. The first character tells which, as the
        // loop works out.
        const char* folder;
        // In the order of the text, with repeats. The Acoustic Guitar bank has two groups called
        // E_Main, and they must not be merged.
        std::vector<std::string> groups;
    };
    const std::string garageBand = "/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files/";
    const std::string logic = "/Library/Application Support/Logic/EXS Factory Samples/";
    const std::vector<Case> cases {
        { "Steinway Piano", "Steinway Piano : Sampler", "01 Acoustic Pianos/",
          { "Steinway V2", "Steinway V3", "Steinway V4", "Steinway V5", "Steinway pedal V1", "Steinway pedal V2",
            "Steinway pedal V3", "Steinway V6" } },
        { "French Horn", "French Horn : Sampler", "Horn Solo/",
          { "Legato Forte", "Legato Mezzo Forte", "Staccato Forte", "Staccato Mezzo Forte" } },
        { "French Horns", "French Horns : Sampler", "French Horns/",
          { "Legato Forte", "Legato Mezzo Forte", "Crescendo", "Staccato Forte", "Staccato Mezzo Forte" } },
        { "Trumpets", "Trumpets : Sampler", "Trumpets/",
          { "Legato Forte", "Legato Mezzo Forte", "Staccato Forte", "Staccato Mezzo Forte" } },
        { "Trombones", "Trombones : Sampler", "Trombones/Trombones_stac_mf1/",
          { "Legato Fortissimo", "Staccato Fortissimo", "Legato Mezzo Forte", "Staccato Mezzo Forte" } },
        { "Tuba", "sampler : Sampler", "Tuba Solo/", { "Legato Mezzo Forte", "Staccato Fortissimo", "Staccato Mezzo Forte" } },
        { "Clarinet", "Clarinet : Sampler", "Clarinet Solo/", { "Legato", "Staccato Forte", "Staccato Mezzo Piano" } },
        { "Flute", "Flute : Sampler", "Flute Solo/", { "Legato", "Staccato Forte", "Staccato Mezzo Piano" } },
        { "Acoustic Guitar", "Acoustic Guitar : Sampler", "07 Guitars/02 Acoustic Guitars/",
          { "E_Main", "A_Main", "D_Main", "G_Main", "B_Main", "E_Main", "GB_Main", "Mute_GB", "E_Mute", "A_Mute",
            "D_Mute", "G_Mute", "B_Mute", "E_Mute", "E_Tap", "A_Tap", "D_Tap", "G_Tap", "B_Tap", "E_Tap", "Bar Chords" } },
        { "Upright Jazz Bass", "Upright Jazz Bass : Sampler", "Upright Jazz Bass/",
          { "Group3", "NOTEOFFFX", "Group2", "Group4", "Group1", "NOTEOFFSLIDES" } },
        { "String Ensemble", "String Ensemble : Sampler", "", { "Sustain Messo Forte", "Sustain Forte" } },
        { "Alto Sax", "Alto Sax : Sampler", "", { "Main" } },
    };
    TempFolder temp;
    const std::string here = temp.GetFolder().getFullPathName().toStdString() + "/";
    // Each text goes through two checks: first as it stands, where its folder is missing and the
    // load must fail, then with its folder line pointed at an existing folder, where the same text
    // must give its groups.
    for (const Case& c : cases)
    {
        const std::string path = "/Quorvane/" + std::string (c.bank) + ".opensampler";
        std::string text = BuiltInSampleBankText (path);
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix. The line ends in a carriage return and a line feed, unlike the texts written by
        // hand above, so the reader has to accept both endings.
        ASSERT_EQ (text.rfind (std::string (c.rootLine) + "\r\n", 0), 0u) << c.bank;
        // Folders whose name starts with 0 lie under the logic root and the others under
        // garageBand. "07 Guitars/02 Acoustic Guitars/" takes the first and "Tuba Solo/" the
        // second. A new row whose folder breaks this pattern needs another way to choose.
        const std::string folder = (juce::String (c.folder).startsWith ("0") ? logic : garageBand) + c.folder;
        const std::string folderLine = "sample path : \"" + folder + "\"";
        ASSERT_NE (text.find (folderLine), std::string::npos) << c.bank;

        // The samples are not installed here.
        SampleBank bank;
        std::vector<std::string> errors;
        EXPECT_FALSE (LoadSampleBank (path, bank, errors, nullptr)) << c.bank;
        EXPECT_EQ (errors, std::vector<std::string> { "samples dont exist" });

        // With a folder that exists the text reads to its groups.
        text.replace (text.find (folderLine), folderLine.size(), "sample path : \"" + here + "\"");
        // Only the messages are cleared. The bank is carried over from the refused load, so the
        // comparison of names below would also show a group that load had left behind.
        errors.clear();
        ASSERT_TRUE (ReadSampleBankText (text, "/bank.opensampler", bank, errors)) << c.bank;
        EXPECT_EQ (GroupNames (bank), c.groups) << c.bank;
        if (c.bank == std::string ("Steinway Piano"))
        {
            ASSERT_EQ (bank[0].regions.size(), 1u);
            const auto& row = bank[0].regions[0];
            EXPECT_EQ (row.samplePath, here + "Steinway Piano_consolidated.caf");
            EXPECT_EQ (std::vector<int32_t> ({ row.rootKey, row.lowVelocity, row.highVelocity, row.startFrame, row.endFrame }),
                       std::vector<int32_t> ({ 21, 0, 127, 256, 178944 }));
        }
        if (c.bank == std::string ("French Horn"))
        {
            ASSERT_EQ (bank[0].regions.size(), 1u);
            // The sub-folder and the # are part of the sample's name and must come through
            // unchanged. Key 39 agrees with the D#2 in that name, counting C4 as 60.
            EXPECT_EQ (bank[0].regions[0].samplePath, here + "French Horn-L_oV_nA_sus_f/HO-L_oV_nA_sus_f_D#2.wav");
            EXPECT_EQ (bank[0].regions[0].rootKey, 39);
        }
        if (c.bank == std::string ("Trombones"))
        {
            ASSERT_EQ (bank[0].regions.size(), 1u);
            // A ".." in the sample's own name stays in the path, as the name is joined to the
            // folder as text. Only a relative folder has its ".." resolved.
            EXPECT_EQ (bank[0].regions[0].samplePath, here + "../Trombones_nA_sus_ff/PO-3L_nA_sus_ff_E2.wav");
        }
    }

    // Another case is a file on the disk, and there is none: its empty text is refused without a word. With a
    // trailing space the name no longer ends in the bank text's extension.
    for (const auto& [path, errors] :
         { std::pair { "/quorvane/Flute.opensampler", std::vector<std::string> {} },
           std::pair { "/Quorvane/Flute.opensampler ", std::vector<std::string> { "No parser for sample format" } } })
    {
        const Loaded loaded = Load (juce::File (path));
        EXPECT_FALSE (loaded.read) << path;
        EXPECT_EQ (loaded.errors, errors) << path;
        EXPECT_TRUE (loaded.bank.empty()) << path;
    }
}

TEST (SampleBankLoading, ASlicedFlacFileGivesOneNoteASlice)
{
    TempFolder temp;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    struct Case
    {
        const char* name;
        int64_t frames;
        bool read;
        int32_t regions;
    };
    // A length is accepted only as a whole number of slices of 169003 frames, so one frame too few
    // and one too many are both refused. The upper-case extension shows that case does not matter
    // in choosing the reader.
    const Case cases[] = {
        { "One.flac", 169003, true, 1 },
        { "Piano.FLAC", 338006, true, 2 },
        { "Short.flac", 169002, false, 0 },
        { "Long.flac", 169004, false, 0 },
    };
    for (const Case& c : cases)
    {
        const auto file = temp.GetChild (c.name);
        WriteFlac (file, c.frames);
        const Loaded loaded = Load (file, &formats);
        const std::string path = file.getFullPathName().toStdString();
        EXPECT_EQ (loaded.read, c.read) << c.name;
        // The group, named after the file, is expected for refused files too. Only its regions are
        // missing then.
        ASSERT_EQ (loaded.bank.size(), 1u) << c.name;
        EXPECT_EQ (loaded.bank[0].name, file.getFileNameWithoutExtension().toStdString());
        ASSERT_EQ ((int32_t) loaded.bank[0].regions.size(), c.regions) << c.name;
        EXPECT_EQ (loaded.errors, c.read ? std::vector<std::string> {} : std::vector<std::string> { path + " is invalid." });
        for (int32_t i = 0; i < c.regions; ++i)
        {
            const auto& region = loaded.bank[0].regions[(size_t) i];
            EXPECT_EQ (region.samplePath, path);
            // Keys rise by one a slice from 27, and each region ends 132300 frames after its
            // start, three seconds at 44.1 kHz, leaving the last 36703 frames of the slice out.
            // The second slice of Piano.FLAC has key 28 and runs from 169003 to 301303.
            EXPECT_EQ (region.rootKey, 27 + i);
            EXPECT_EQ (region.startFrame, 169003 * i);
            EXPECT_EQ (region.endFrame, 169003 * i + 132300);
            EXPECT_EQ (region.sampleRate, 44100.0f);
            EXPECT_EQ (region.lowVelocity + region.highVelocity + region.loopStart + region.loopEnd, 0);
        }
    }

    // A file of more slices than a region counts frames into, claimed by a header of 12,706 or 12,707 slices (the last
    // slice ending at 2,147,315,415 or 2,147,484,418, past 2^31 - 1), is refused whole.
    juce::AudioFormatManager claiming;
    // The manager owns the format it is given. It is a separate manager with no other format in
    // it, so the built-in FLAC reader cannot be asked first and turn the text file away.
    claiming.registerFormat (new ClaimedLengthFormat(), false);
    for (const int64_t slices : { 12706, 12707 })
    {
        SCOPED_TRACE (slices);
        const auto file = temp.GetChild ("Long.flac");
        // The claimed length is an exact multiple of a slice in both rounds, so only the number of
        // slices can cause the refusal. The spaces bring the file far above the thousand bytes
        // that a reader requires. The text also replaces the real FLAC file that the loop above
        // left under this name.
        ASSERT_TRUE (file.replaceWithText ("LENGTH " + juce::String (slices * 169003) + juce::String::repeatedString (" ", 300000)));
        const Loaded loaded = Load (file, &claiming);
        const std::string path = file.getFullPathName().toStdString();
        EXPECT_EQ (loaded.read, slices == 12706);
        ASSERT_EQ (loaded.bank.size(), 1u);
        EXPECT_EQ (loaded.bank[0].regions.size(), slices == 12706 ? 12706u : 0u);
        if (slices == 12706)
        {
            // The last of 12706 slices starts at 12705 * 169003 = 2,147,183,115, and 132300 more
            // gives the end.
            EXPECT_EQ (loaded.bank[0].regions.back().endFrame, 2147315415);
        }
        EXPECT_EQ (loaded.errors, slices == 12706 ? std::vector<std::string> {}
                                                  : std::vector<std::string> { "Refused " + path + ": a sliced FLAC file holds at most 12706 slices, as far into it as a region counts its frames." });
    }

    // Without a reader for it, or without the formats at all, the file cannot be read.
    const auto noise = temp.GetChild ("Noise.flac");
    noise.replaceWithText ("not audio");
    // Written by the first loop and accepted there, so the missing manager is the only reason for
    // it to fail here.
    const auto one = temp.GetChild ("One.flac");
    // The cast gives both pairs the same type, without which the list in braces has no type to
    // deduce.
    for (const auto& [file, manager] : { std::pair { noise, &formats }, std::pair { one, (juce::AudioFormatManager*) nullptr } })
    {
        const Loaded loaded = Load (file, manager);
        EXPECT_FALSE (loaded.read);
        ASSERT_EQ (loaded.bank.size(), 1u);
        EXPECT_TRUE (loaded.bank[0].regions.empty());
        EXPECT_EQ (loaded.errors, std::vector<std::string> { file.getFullPathName().toStdString() + " could not be read." });
    }
}

TEST (SampleBankLoading, ArchivesListTheirKeysAndOtherKindsAreRefused)
{
    TempFolder temp;
    const auto archive = temp.GetChild ("Choir.specarchive");
    {
        juce::ZipFile::Builder builder;
        // The builder takes over each stream and reads it only when the archive is written. The
        // stream must therefore keep its own copy of the bytes, as the block they come from is
        // gone by then.
        for (const char* entry : { "40", "41", "readme" })
            builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock (entry, 2), true), 0, entry,
                              juce::Time::getCurrentTime());
        // The stream is closed at the end of this block, so everything buffered is on the disk
        // before the archive is loaded.
        juce::FileOutputStream out (archive);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }
    Loaded loaded = Load (archive);
    EXPECT_TRUE (loaded.read);
    ASSERT_EQ (loaded.bank.size(), 1u);
    EXPECT_EQ (loaded.bank[0].name, "Choir");
    ASSERT_EQ (loaded.bank[0].regions.size(), 3u);
    // An entry's name gives its key. "readme" is no number and gives 0, but it still becomes a
    // region, unlike a region of pitch 0 in a bank text.
    const int32_t keys[] = { 40, 41, 0 };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (loaded.bank[0].regions[i].rootKey, keys[i]);
        EXPECT_EQ (loaded.bank[0].regions[i].samplePath, archive.getFullPathName().toStdString());
        EXPECT_EQ (loaded.bank[0].regions[i].sampleRate, 44100.0f);
    }

    // A missing archive leaves its empty group; a kind no reader knows leaves the bank as it was.
    const std::vector<std::string> noErrors;
    for (const auto& [name, read, groups, errors] :
         { std::tuple { "Gone.specarchive", false, 1u, noErrors }, std::tuple { "bank.txt", false, 0u, std::vector<std::string> { "No parser for sample format" } },
           std::tuple { "bank", false, 0u, std::vector<std::string> { "No parser for sample format" } },
           std::tuple { "Missing.sfz", true, 0u, noErrors }, std::tuple { "Missing.exs", false, 0u, noErrors } })
    {
        // What a missing file means depends on its kind. An archive fails and leaves a group, an
        // SFZ bank reads as one without groups, and an EXS instrument fails with nothing added.
        // None of the three gives a message, while a name without an extension is reported like an
        // unknown kind.
        const Loaded other = Load (temp.GetChild (name));
        EXPECT_EQ (other.read, read) << name;
        EXPECT_EQ (other.bank.size(), groups) << name;
        EXPECT_EQ (other.errors, errors) << name;
    }

    // Two files in turn leave the groups of both, the first file's first.
    const auto sfz = temp.GetChild ("Two.sfz");
    // The sample is never created: loading an SFZ bank only resolves its path against the bank's
    // folder.
    sfz.replaceWithText ("<group>group_label=Second\n<region>sample=a.wav\n");
    std::vector<std::string> errors;
    ASSERT_TRUE (LoadSampleBank (sfz.getFullPathName().toStdString(), loaded.bank, errors, nullptr));
    EXPECT_EQ (GroupNames (loaded.bank), (std::vector<std::string> { "Choir", "Second" }));
    EXPECT_EQ (loaded.bank[1].regions[0].samplePath, temp.GetChild ("a.wav").getFullPathName().toStdString());
}

// A spectral archive may hold as many entries as a layer can choose among regions, and one more is refused with the
// rule, leaving its empty group in the bank as when it cannot be opened.
TEST (SampleBankLoading, ASpectralArchiveOfMoreEntriesThanALayerChoosesAmongIsRefused)
{
    TempFolder temp;
    const int32_t most = mostChosenRegions;
    for (const int32_t regions : { most, most + 1 })
    {
        SCOPED_TRACE (regions);
        const auto archive = temp.GetChild ("Many.specarchive");
        {
            juce::ZipFile::Builder builder;
            for (int32_t i = 0; i < regions; ++i)
                builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock ("x", 1), true), 0, juce::String (i),
                                  juce::Time());
            // Both rounds use the same name. Without this the second archive would be written
            // after the end of the first.
            archive.deleteFile();
            juce::FileOutputStream out (archive);
            ASSERT_TRUE (builder.writeToStream (out, nullptr));
        }
        const bool refused = regions > most;
        const Loaded loaded = Load (archive);
        EXPECT_EQ (loaded.read, ! refused);
        ASSERT_EQ (loaded.bank.size(), 1u);
        EXPECT_EQ (loaded.bank[0].regions.size(), refused ? 0u : (size_t) regions);
        // The limit is spelled out in the text while the loop takes it from mostChosenRegions, so
        // a change of that constant has to be made in this message as well.
        EXPECT_EQ (loaded.errors, refused ? std::vector<std::string> { "Refused " + archive.getFullPathName().toStdString()
                                                                       + ": a spectral archive holds at most 16384 entries, as many regions as a layer can choose among." }
                                          : std::vector<std::string> {});
    }
}

// Each group of an SFZ bank, an EXS instrument or a bank text may hold as many regions as a layer can choose among,
// beside any other groups, and a bank as many as sixteen such groups hold: one region more in a group, or in all, is
// refused as it is read with the rule it breaks, and the bank it was read into stays as it was. A bank text of more
// entries than state text is read to says so.
TEST (SampleBankLoading, GroupsAndBanksOfMoreRegionsThanALayerChoosesAmongAreRefused)
{
    TempFolder temp;
    const std::string folder = temp.GetFolder().getFullPathName().toStdString();
    // The one sample that the regions name exists but holds no audio. The full banks below still
    // load, so nothing tries to decode it.
    temp.GetChild ("a.wav").replaceWithText ("not read");
    const auto sfz = [] (const std::vector<int32_t>& groups)
    {
        std::string text;
        for (const int32_t regions : groups)
        {
            text += "<group> group_label=Many\n";
            // The remainder keeps the key within 0 to 127 however many regions are written.
            for (int32_t i = 0; i < regions; ++i)
                text += "<region> sample=a.wav pitch_keycenter=" + std::to_string (i % 128) + "\n";
        }
        return text;
    };
    const auto exs = [] (const std::vector<int32_t>& groups)
    {
        EXSWriter writer ("SOBT", true);
        writer.Chunk (0, 0, 0, "Many");
        writer.Sample (600, "a", "", "a.wav");
        for (size_t g = 0; g < groups.size(); ++g)
        {
            writer.Chunk (2, 0, 0, "Many");
            // All zones share the one sample, and each carries the index of its group. The counts
            // per group checked at the end depend on that index.
            for (int32_t i = 0; i < groups[g]; ++i)
                writer.Zone ((int8_t) (i % 128), 1, 127, 0, 0, 0, 0, false, (int32_t) g, 0);
        }
        // Built from a range and not from a C string, since the instrument is binary and may hold
        // zero bytes.
        return std::string (writer.bytes.begin(), writer.bytes.end());
    };
    const auto bankText = [&folder] (const std::vector<int32_t>& groups)
    {
        std::string text;
        for (const int32_t regions : groups)
        {
            text += "   Many : Group\n   {\n";
            // The pitch is fixed and not counted up from 0 as in the other two writers, because a
            // bank text drops a region of pitch 0 and the counts would then fall short.
            for (int32_t i = 0; i < regions; ++i)
                text += "      r : Region\n      {\n         sample : \"a.wav\"\n         pitch : 60\n      }\n";
            text += "   }\n";
        }
        return BankText (folder + "/", text);
    };

    const int32_t most = mostChosenRegions;
    // Round brackets are needed: they make sixteen groups of 16384 regions, 262144 in all, where
    // braces would make two groups of other sizes.
    const std::vector<int32_t> fullGroups (mostBankRegions / most, most);
    std::vector<int32_t> oneMore = fullGroups;
    // The extra region goes into a seventeenth group. Every group then keeps within its own limit,
    // and only the total of 262145 can be the reason for the refusal.
    oneMore.push_back (1);
    const std::string group = "as many as a layer can choose among";
    const struct
    {
        const char* what;
        const char* file;
        // A std::function lets one table hold the three writers, which are lambdas of different
        // types.
        std::function<std::string (const std::vector<int32_t>&)> write;
        std::vector<int32_t> groups;
        // Empty for a bank that must load. Otherwise it is the middle of the message, between the
        // file's path and the full stop.
        std::string rule;
    } cases[] {
        { "an SFZ group full", "Many.sfz", sfz, { most }, {} },
        { "an SFZ group of one more", "Many.sfz", sfz, { 3, most + 1 }, "an SFZ group holds at most 16384 regions, " + group },
        { "SFZ groups each full", "Many.sfz", sfz, { most, 3, most }, {} },
        { "an SFZ bank full", "Many.sfz", sfz, fullGroups, {} },
        { "an SFZ bank of one more", "Many.sfz", sfz, oneMore, "an SFZ bank holds at most 262144 regions in all" },
        { "an EXS group full", "Many.exs", exs, { most, 3 }, {} },
        { "an EXS group of one more", "Many.exs", exs, { 3, most + 1 }, "an EXS group holds at most 16384 zones, " + group },
        { "an EXS bank full", "Many.exs", exs, fullGroups, {} },
        { "an EXS bank of one more", "Many.exs", exs, oneMore, "an EXS instrument holds at most 262144 zones in all" },
        { "a bank text's group full", "Many.opensampler", bankText, { most, 3 }, {} },
        { "a bank text's group of one more", "Many.opensampler", bankText, { 3, most + 1 },
          "a bank text's group holds at most 16384 regions, " + group },
        { "a bank text of too many entries", "Many.opensampler", bankText, std::vector<int32_t> (13, most),
          "a bank text holds at most 1048576 lines and values, and the 212992 regions written in this one take more" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = temp.GetChild (c.file);
        const std::string text = c.write (c.groups);
        // Written as raw bytes, because writing it as text could change the binary instrument.
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        Loaded loaded;
        loaded.bank.push_back ({ "Earlier", {} });
        loaded.read = LoadSampleBank (file.getFullPathName().toStdString(), loaded.bank, loaded.errors, nullptr);
        EXPECT_EQ (loaded.read, c.rule.empty());
        if (! c.rule.empty())
        {
            EXPECT_EQ (loaded.errors, std::vector<std::string> { "Refused " + file.getFullPathName().toStdString() + ": " + c.rule + "." });
            EXPECT_EQ (GroupNames (loaded.bank), std::vector<std::string> { "Earlier" });
            continue;
        }
        EXPECT_TRUE (loaded.errors.empty());
        ASSERT_EQ (loaded.bank.size(), c.groups.size() + 1);
        // Index 0 is the group that was there before, so the groups written start at 1.
        for (size_t g = 0; g < c.groups.size(); ++g)
            EXPECT_EQ ((int32_t) loaded.bank[g + 1].regions.size(), c.groups[g]);
    }
}

TEST (SampleBankFiles, ABankPassesOnlyWhenEverySampleFileIsThere)
{
    TempFolder temp;
    temp.GetChild ("s").createDirectory();
    // The files are created empty, so passing depends on their being there and not on their
    // content.
    for (const char* name : { "s/a.wav", "s/b.wav" })
        temp.GetChild (name).create();
    const auto bank = temp.GetChild ("Bank.sfz");
    bank.replaceWithText ("<region>sample=s/a.wav\n<region>sample=s/b.wav\n");
    const auto folderBank = temp.GetChild ("Folder.sfz");
    // The sample named here is a folder. It exists, but it must not count as a sample file.
    folderBank.replaceWithText ("<region>sample=s\n");
    temp.GetChild ("bank.wav").create();

    const auto path = [&] (const char* name) { return temp.GetChild (name).getFullPathName().toStdString(); };
    EXPECT_TRUE (SampleBankFilesExist (path ("Bank.sfz")));
    // An SFZ bank that is missing reads as one without regions, so no sample is absent and it
    // passes. The existing bank.wav fails all the same, as its kind is not one a bank can have.
    EXPECT_TRUE (SampleBankFilesExist (path ("Nothing.sfz")));
    EXPECT_FALSE (SampleBankFilesExist (path ("Folder.sfz")));
    EXPECT_FALSE (SampleBankFilesExist (path ("bank.wav")));
    EXPECT_FALSE (SampleBankFilesExist (path ("One.flac")));
    // The same bank passed above with both files there. Taking one of its two away is enough to
    // fail it.
    temp.GetChild ("s/b.wav").deleteFile();
    EXPECT_FALSE (SampleBankFilesExist (path ("Bank.sfz")));
    // The built-in banks name the host system's libraries, which are not installed here.
    EXPECT_FALSE (SampleBankFilesExist ("/Quorvane/Bassoon.sfz"));
    EXPECT_FALSE (SampleBankFilesExist ("/Quorvane/Clarinet.opensampler"));
}

TEST (SampleBankFiles, TheBrowserListsTheGroupNamesOfInstrumentsAndSFZBanks)
{
    TempFolder temp;
    const auto sfz = temp.GetChild ("Two.sfz");
    sfz.replaceWithText ("<group>group_label=Soft\n<region>\n<group>\n<region>\n");
    temp.GetChild ("Broken.exs").replaceWithText ("no instrument");
    struct Case
    {
        std::string path;
        bool read;
        std::vector<std::string> names;
    };
    // A group without a label is listed by its position, counted from 1, so the second one becomes
    // "Group 2". A missing SFZ bank gives an empty list and still counts as read, while an
    // instrument that is missing or broken does not. The Bassoon bank is built in and is listed
    // without any file on the disk.
    const Case cases[] = {
        { sfz.getFullPathName().toStdString(), true, { "Soft", "Group 2" } },
        { "/Quorvane/Bassoon.sfz", true, { "Sus", "stacc" } },
        { temp.GetChild ("Missing.sfz").getFullPathName().toStdString(), true, {} },
        { temp.GetChild ("Broken.exs").getFullPathName().toStdString(), false, {} },
        { temp.GetChild ("Missing.EXS").getFullPathName().toStdString(), false, {} },
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> names;
        EXPECT_EQ (ReadBankGroupNames (c.path, names), c.read) << c.path;
        EXPECT_EQ (names, c.names) << c.path;
    }
}

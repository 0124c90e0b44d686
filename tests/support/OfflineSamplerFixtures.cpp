/*
 * Makes the material for sampler tests: plucked recordings, patch texts, and huge banks with the
 * words of their refusal. Each huge bank comes as a pair of writers, one for the oversized file
 * and one for a control that plays the same plucks and is padded to a wanted length. The writers
 * stream in pieces and own copies of what they need, because they run after the function that made
 * them has returned.
 */
#include "tests/support/OfflineSamplerFixtures.h"

#include "tests/support/EXSWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <memory>

PluckedRecording OfflineSamplerFixtures::Phrase()
{
    PluckedGuitar guitar (rate, 11);
    PluckedNote note;
    note.onset = 0.3;
    note.duration = 0.8;
    // Notes start at 0.3, 1.3, 2.3 and 3.3 and last 0.8, so 0.2 lies between them. The onset ends
    // at 4.3, which makes the length asked for 4.8.
    for (const int key : { 45, 52, 57, 64 })
    {
        note.pitch = key;
        guitar.Add (note);
        note.onset += 1.0;
    }
    return guitar.PlayScaledTo (note.onset + 0.5, 0.5);
}

bool OfflineSamplerFixtures::WritePluck (const juce::File& file, int key, double seconds)
{
    PluckedGuitar guitar (rate, (uint32_t) key);
    PluckedNote note;
    note.duration = seconds;
    note.pitch = key;
    guitar.Add (note);
    const auto recording = guitar.PlayScaledTo (seconds, 0.5);
    juce::AudioBuffer<float> audio (1, (int) recording.mono.size());
    audio.copyFrom (0, 0, recording.mono.data(), audio.getNumSamples());
    juce::WavAudioFormat wav;
    // JUCE's file stream writes on at the end of an existing file, so an old recording has to go
    // first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream once it has been made. Releasing it before the null check would
    // leak it on failure; keeping it would free it twice.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// The module lines go in before the patch's closing brace, so they must be whole lines ending in a
// newline.
std::string OfflineSamplerFixtures::OwnPatch (const std::string& moduleLines)
{
    return "\"Own\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n"
           "   host 1 : Tavrel 3\n   {\n   }\n   host 5 : Chain\n   {\n   }\n" + moduleLines + "}\n";
}

// Gives lines fit for OwnPatch. The file name is put between quotes as it is, so it must hold no
// quote itself.
std::string OfflineSamplerFixtures::Sampler (const std::string& bankFile)
{
    return "   host 6 : Sampler\n   {\n      file : \"" + bankFile + "\"\n      layer0 :\n      {\n"
           "         group : \"Pluck\"\n      }\n   }\n";
}

namespace
{
    void WriteText (juce::OutputStream& out, const std::string& text) { out.write (text.data(), text.size()); }

    void WriteRepeated (juce::OutputStream& out, const std::string& text, int64_t times)
    {
        std::string piece;
        // Builds at most 4096 copies at a time to keep memory small: 10000 copies go out as 4096,
        // 4096 and 1808. A count of zero or less writes nothing.
        for (int64_t i = 0; i < times; i += 4096)
        {
            piece.clear();
            for (int64_t j = i; j < std::min<int64_t> (times, i + 4096); ++j)
                piece += text;
            WriteText (out, piece);
        }
    }

    void WriteChunks (juce::OutputStream& out, EXSWriter& exs)
    {
        out.write (exs.bytes.data(), exs.bytes.size());
        // Emptied so that the next call does not write the same chunks again; chunk positions
        // returned earlier no longer apply.
        exs.bytes.clear();
    }

    // An EXS instrument whose group 0, "Pluck", plays pluck.wav in the folder at the keys, then the zones given, each
    // of 30 frames, zone z in group z % groups; the control pads the three zones with a chunk of a kind the reader
    // passes over.
    OfflineSamplerFixtures::HugeBank HugeInstrument (const char* name, const std::string& folder, int32_t zones, int32_t groups,
                                   std::string refusal)
    {
        const auto playing = [folder] (juce::OutputStream& out, int32_t groupCount)
        {
            EXSWriter exs ("TBOS", false);
            exs.Chunk (0, 0, 0, "Pluck");
            // A size of 600 passes the 592 from which the writer also stores the file name.
            exs.Sample (600, "pluck", folder, "pluck.wav");
            // Zones name their group by its place in this order, so "Pluck" must come first to be
            // group 0.
            for (int32_t g = 0; g < groupCount; ++g)
                exs.Chunk (2, 0, 0, g == 0 ? "Pluck" : "Other " + std::to_string (g));
            for (const int key : OfflineSamplerFixtures::pluckKeys)
                exs.Zone ((int8_t) key, 1, 127, 0, 0, 0, 0, false, 0, 0);
            WriteChunks (out, exs);
        };
        return { name, "huge.exs",
                 [=] (juce::OutputStream& out)
                 {
                     playing (out, groups);
                     EXSWriter exs ("TBOS", false);
                     // Keys run from 30 to 89 and start over. A million zones in 50,000 groups put
                     // 20 in each, so only the limit on all zones is passed; with one group the
                     // group's own limit is passed too.
                     for (int32_t z = 0; z < zones; ++z)
                     {
                         exs.Zone ((int8_t) (30 + z % 60), 1, 127, 0, 30, 0, 0, false, z % groups, 0);
                         // A zone takes 188 bytes, so a million come to 188 MB; writing out after
                         // each megabyte keeps them from piling up.
                         if (exs.bytes.size() > (1 << 20))
                             WriteChunks (out, exs);
                     }
                     WriteChunks (out, exs);
                 },
                 [=] (juce::OutputStream& out, int64_t padding)
                 {
                     playing (out, 1);
                     EXSWriter exs ("TBOS", false);
                     // The padding includes this chunk's 84-byte header: 4096 gives a header and
                     // 4012 zeros. The header declares those zeros, which are written separately,
                     // so the padding must be at least 84.
                     exs.Chunk (0, (int32_t) (padding - 84), 0);
                     WriteChunks (out, exs);
                     WriteRepeated (out, std::string (1, '\0'), padding - 84);
                 },
                 std::move (refusal) };
    }

    // A bank text of the group "Pluck" playing the keys, then more regions; the control carries its padding as a note
    // of the root.
    OfflineSamplerFixtures::HugeBank HugeBankText (const std::string& folder, int32_t regions, std::string refusal)
    {
        const std::string root = "Pluck : Sampler\n{\n   sample path : \"" + folder + "/\"\n";
        std::string group = "   Pluck : Group\n   {\n";
        for (const int key : OfflineSamplerFixtures::pluckKeys)
            group += "      r : Region\n      {\n         sample : \"pluck.wav\"\n         pitch : " + std::to_string (key)
                     + "\n         velocity : [1,127]\n      }\n";
        const std::string tail = "   }\n}\n";
        return { "bank text", "huge.opensampler",
                 [=] (juce::OutputStream& out)
                 {
                     WriteText (out, root + group);
                     // Each region is five lines, so 300,000 make 1.5 million, well past the
                     // 1,048,576 allowed.
                     WriteRepeated (out, "      r : Region\n      {\n         sample : \"pluck.wav\"\n         pitch : 52\n      }\n", regions);
                     WriteText (out, tail);
                 },
                 [=] (juce::OutputStream& out, int64_t padding)
                 {
                     const std::string noteStart = "   notes : \"", noteEnd = "\"\n";
                     WriteText (out, root + noteStart);
                     // The line's own 14 characters count as padding, so 4096 gives 4082 times
                     // "x".
                     WriteRepeated (out, "x", padding - (int64_t) (noteStart.size() + noteEnd.size()));
                     WriteText (out, noteEnd + group + tail);
                 },
                 std::move (refusal) };
    }

    // An SFZ bank of the group "Pluck" playing the keys whose last line carries more; the control carries its padding
    // as a comment.
    OfflineSamplerFixtures::HugeBank HugeLine (const char* name, const std::string& first, const std::string& repeated, int64_t times,
                             std::string refusal)
    {
        std::string bank = "<group> group_label=Pluck\n";
        for (const int key : OfflineSamplerFixtures::pluckKeys)
            bank += "<region> sample=pluck.wav pitch_keycenter=" + std::to_string (key) + "\n";
        return { name, "huge.sfz",
                 [=] (juce::OutputStream& out)
                 {
                     // No newline is written until the repeats are done, so they all belong to one
                     // line.
                     WriteText (out, bank + first);
                     WriteRepeated (out, repeated, times);
                     WriteText (out, "\n");
                 },
                 [=] (juce::OutputStream& out, int64_t padding)
                 {
                     WriteText (out, bank + "//");
                     // The two slashes and the newline are the 3 bytes taken off.
                     WriteRepeated (out, "x", padding - 3);
                     WriteText (out, "\n");
                 },
                 std::move (refusal) };
    }
}

bool OfflineSamplerFixtures::HugeBank::WriteControl (const juce::File& control, int64_t length) const
{
    // The control's own bytes are what it writes beside its padding.
    juce::MemoryOutputStream sized;
    // A trial run in memory measures the fixed part. If it gives 4596 bytes, 500 are fixed, and a
    // length of 1,000,000 needs a padding of 999,500. This relies on each control writer growing
    // by one byte for each byte of padding.
    writeControl (sized, 4096);
    control.deleteFile();
    {
        // The scope closes the stream, so all bytes are in the file before its size is compared.
        juce::FileOutputStream out (control);
        if (! out.openedOk())
            return false;
        writeControl (out, length - ((int64_t) sized.getDataSize() - 4096));
    }
    return control.getSize() == length;
}

std::vector<OfflineSamplerFixtures::HugeBank> OfflineSamplerFixtures::HugeBanks (const std::string& bankFolder)
{
    // Builds the whole expected sentence, path included, so a change in the loader's wording or
    // limits has to be made here too.
    const auto refused = [&] (const std::string& file, const std::string& rule)
    { return "Refused " + bankFolder + "/" + file + ": " + rule + "."; };
    std::vector<HugeBank> banks;
    banks.push_back (HugeInstrument ("a million zones in 50,000 groups", bankFolder, 1000000, 50000,
                                     refused ("huge.exs", "an EXS instrument holds at most 262144 zones in all")));
    banks.push_back (HugeInstrument ("one group of a million zones", bankFolder, 1000000, 1,
                                     refused ("huge.exs", "an EXS group holds at most 16384 zones, as many as a layer "
                                                          "can choose among")));
    // The 300003 in the message counts the regions of the pluck keys as well, so it changes with
    // their number.
    banks.push_back (HugeBankText (bankFolder, 300000,
                                   refused ("huge.opensampler", "a bank text holds at most 1048576 lines and values, "
                                                                "and the 300003 regions written in this one take more")));
    // 30 << 20 repeats of four bytes make 120 MB; the next bank reaches the same size with 15 <<
    // 20 repeats of eight.
    banks.push_back (HugeLine ("a 120 MB line of opcodes", "<region> sample=pluck.wav pitch_keycenter=76 ", "x=1 ",
                               30 << 20, {}));
    banks.push_back (HugeLine ("a 120 MB line of regions", "", "<region>", 15 << 20,
                               refused ("huge.sfz", "an SFZ group holds at most 16384 regions, as many as a layer can "
                                                    "choose among")));
    return banks;
}

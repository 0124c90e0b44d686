// Patches whose values a loader once lost, played through the built VST3 as a host plays them: a knob loaded at 1
// plays 1, a knob's cable form is read, and a shape of nan does not silence the rack.
#include "state/HostStateChunk.h"
#include "tests/plugin/OfflineHostRun.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/FixtureRecording.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{
    constexpr int phraseRate = 48000;

    class LoadedValuesOffline : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (folder.createDirectory());
            PluckedGuitar guitar (phraseRate, 7);
            double onset = 0.2;
            for (const int key : { 50, 57, 62 })
            {
                PluckedNote note;
                note.onset = onset;
                note.duration = 0.8;
                note.string = key < 55 ? 1 : key < 60 ? 2 : 3;
                note.pitch = key;
                guitar.Add (note);
                onset += 0.9;
            }
            auto phrase = guitar.PlayScaledTo (onset + 0.6, 0.5);
            ASSERT_TRUE (WriteFixtureRecording (folder, "phrase", phrase.mono, phraseRate, phrase.truth));
        }
        void TearDown() override { folder.deleteRecursively(); }

        static juce::String Example (const juce::String& path)
        {
            return juce::File (QUORVANE_EXAMPLE_PATCHES).getChildFile (path).loadFileAsString();
        }

        // The first channel of the patch text rendered over the phrase; extra options go to the offline host.
        std::vector<float> Render (const juce::String& name, const juce::String& patch, juce::StringArray options = {})
        {
            const auto file = folder.getChildFile (name + ".patch");
            EXPECT_TRUE (file.replaceWithText (patch));
            options.addArray ({ "--patch", file.getFullPathName() });
            return RenderWith (name, options);
        }

        // As Render, in a data folder of its own: the plug-in's log of the run goes to log.
        std::vector<float> RenderLogged (const juce::String& name, const juce::String& patch, juce::String& log)
        {
            const auto file = folder.getChildFile (name + ".patch");
            EXPECT_TRUE (file.replaceWithText (patch));
            const auto data = folder.getChildFile (name + "-data");
            data.deleteRecursively();
            OfflineHostUsage usage;
            EXPECT_EQ (RunOfflineHostMeasured (Path ("phrase.wav"), { "--patch", file.getFullPathName(), "--out", Path (name + ".wav") },
                                               data, usage),
                       "");
            log = PluginLog (data);
            return FirstChannelOf (folder.getChildFile (name + ".wav"));
        }

        std::vector<float> RenderWith (const juce::String& name, juce::StringArray options)
        {
            options.addArray ({ "--out", Path (name + ".wav") });
            const auto error = RunOfflineHost (Path ("phrase.wav"), options);
            EXPECT_TRUE (error.isEmpty()) << error;
            return FirstChannelOf (folder.getChildFile (name + ".wav"));
        }

        juce::String Path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

        // The RMS of a − b over their common length, relative to the RMS of a.
        static double RelativeDifference (const std::vector<float>& a, const std::vector<float>& b)
        {
            const size_t n = std::min (a.size(), b.size());
            if (n == 0)
                return 0.0;
            std::vector<float> difference (n);
            for (size_t i = 0; i < n; ++i)
                difference[i] = a[i] - b[i];
            const double level = AudioMeasurement::Rms (a.data(), (int) n);
            return level > 0.0 ? AudioMeasurement::Rms (difference.data(), (int) n) / level : 0.0;
        }

        static double Rms (const std::vector<float>& audio)
        {
            return audio.empty() ? 0.0 : AudioMeasurement::Rms (audio.data(), (int) audio.size());
        }

        const juce::File folder { juce::File::createTempFile ("").getSiblingFile ("loaded-values-" + juce::Uuid().toString()) };
    };
}

// A bow section at pizzicato (technique 1) plucks where the bowed one (0) bows; a crescendo of 1 swells where 0 does
// not.
TEST_F (LoadedValuesOffline, ABowSectionPlaysItsTechniqueAndCrescendoAtOne)
{
    const auto cello = Example ("synths/bow-solo-cello.patch");
    ASSERT_TRUE (cello.contains ("technique : 0.000000000") && cello.contains ("crescendo : 0.000000000"));
    const auto bowed = Render ("bowed", cello);
    ASSERT_GT (Rms (bowed), 1e-3);
    const auto plucked = Render ("plucked", cello.replace ("technique : 0.000000000", "technique : 1.000000000"));
    const auto swelling = Render ("swelling", cello.replace ("crescendo : 0.000000000", "crescendo : 1.000000000"));
    EXPECT_GT (RelativeDifference (bowed, plucked), 0.3);
    EXPECT_GT (RelativeDifference (bowed, swelling), 0.1);
}

// Dry/wet at 1 is next to 0.99, far from the example's 0.5.
TEST_F (LoadedValuesOffline, ADelayAtFullyWetSoundsLikeAlmostFullyWet)
{
    const auto delay = Example ("effects/delay.patch");
    ASSERT_TRUE (delay.contains ("drywet : 0.50"));
    const auto half = Render ("half", delay);
    const auto almost = Render ("almost", delay.replace ("drywet : 0.50", "drywet : 0.99"));
    const auto full = Render ("full", delay.replace ("drywet : 0.50", "drywet : 1.00"));
    const double nextTo = RelativeDifference (almost, full);
    EXPECT_LT (nextTo, 0.05);
    EXPECT_GT (RelativeDifference (almost, half), 10.0 * nextTo);
}

// The example saved by the host and opened again sounds as it did; its delay's feedback follows the wobble its cable
// names, whose speed follows the sine on the song position, so the example sounds unlike itself without the cable.
TEST_F (LoadedValuesOffline, TheModulatorsExampleSoundsTheSameReopenedAndItsFeedbackCableIsHeard)
{
    const auto modulators = Example ("sequencing/modulators.patch");
    const auto played = Render ("played", modulators, { "--save-state", Path ("state.bin") });
    ASSERT_GT (Rms (played), 1e-3);
    const auto reopened = RenderWith ("reopened", { "--load-state", Path ("state.bin") });
    EXPECT_LT (RelativeDifference (played, reopened), 1e-3);

    const juce::String cable = "feedback : Cable\n      {\n         host : 6\n         parameter : 3\n      }\n";
    ASSERT_TRUE (modulators.contains (cable));
    EXPECT_GT (RelativeDifference (played, Render ("without", modulators.replace (cable, ""))), 0.05);
}

// The Expressor example with its module's lines taken out plays its program's own values, and the state a host saves
// of it, with the face never drawn, sounds as the patch did: it held every knob as built, at 1.00, which plays unlike
// the patch (the guitar phrase 15.8 dB louder).
TEST_F (LoadedValuesOffline, AnExpressorWithoutItsLinesSavesWhatItPlays)
{
    const auto example = Example ("effects/expressor.patch");
    const juce::String head = "host 6 : Halvek Expressor\n   {\n";
    const auto start = example.indexOf (head) + head.length();
    const auto end = example.indexOf (start, "   }\n");
    ASSERT_TRUE (start >= head.length() && end > start);
    const auto lines = juce::StringArray::fromLines (example.substring (start, end).trimEnd());
    ASSERT_EQ (lines.size(), 15);
    juce::String allAtOne;
    for (const auto& line : lines)
        allAtOne << line.upToFirstOccurrenceOf (" : ", true, false) << "1.00\n";
    const auto with = [&] (const juce::String& block) { return example.replaceSection (start, end - start, block); };

    const auto decibels = [] (const std::vector<float>& audio) { return 20.0 * std::log10 (Rms (audio)); };
    const auto emptied = Render ("emptied", with ({}), { "--save-state", Path ("state.bin") });
    ASSERT_GT (Rms (emptied), 1e-4);
    const auto reopened = RenderWith ("reopened", { "--load-state", Path ("state.bin") });
    EXPECT_NEAR (decibels (reopened), decibels (emptied), 0.1);
    EXPECT_GT (std::abs (decibels (Render ("at-one", with (allAtOne))) - decibels (emptied)), 3.0);
}

namespace
{
    // A host state the plug-in saved, its patch archive packed again as `zstd -c` packs what it reads from a pipe:
    // without its size in the frame's header.
    juce::MemoryBlock RepackedThroughAPipe (const juce::MemoryBlock& hostState)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return {};
        juce::MemoryBlock chunk;
        chunk.fromBase64Encoding (component->getAllSubText());
        juce::String refusal;
        const auto body = HostStateChunk::Read (chunk.getData(), (int) chunk.getSize(), refusal);
        if (! body.has_value())
            return {};
        const auto size = ZSTD_getFrameContentSize (body->data, (size_t) body->size);
        if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR)
            return {};
        std::vector<char> archive ((size_t) size);
        if (ZSTD_decompress (archive.data(), archive.size(), body->data, (size_t) body->size) != archive.size())
            return {};
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter (context, ZSTD_c_contentSizeFlag, 0);
        std::vector<char> packed (ZSTD_compressBound (archive.size()));
        packed.resize (ZSTD_compress2 (context, packed.data(), packed.size(), archive.data(), archive.size()));
        ZSTD_freeCCtx (context);
        if (ZSTD_getFrameContentSize (packed.data(), packed.size()) != ZSTD_CONTENTSIZE_UNKNOWN)
            return {};
        component->deleteAllTextElements();
        component->addTextElement (HostStateChunk::Wrap (packed.data(), packed.size()).toBase64Encoding());
        juce::MemoryBlock repacked;
        juce::AudioProcessor::copyXmlToBinary (*xml, repacked);
        return repacked;
    }
}

// A host state whose patch archive was packed again through a pipe, so that its frame does not say how much it unpacks
// to, loads its patch as the state the plug-in saved does: the delay example reopened sounds as it was played (the
// piped state loaded the start patch instead).
TEST_F (LoadedValuesOffline, AHostStatePackedThroughAPipeLoadsItsPatch)
{
    const auto delay = Example ("effects/delay.patch");
    const auto played = Render ("played", delay, { "--save-state", Path ("state.bin") });
    ASSERT_GT (Rms (played), 1e-3);
    juce::MemoryBlock saved;
    ASSERT_TRUE (folder.getChildFile ("state.bin").loadFileAsData (saved));
    const auto piped = RepackedThroughAPipe (saved);
    ASSERT_FALSE (piped.isEmpty());
    ASSERT_TRUE (folder.getChildFile ("piped.bin").replaceWithData (piped.getData(), piped.getSize()));

    const auto startPatch = RenderWith ("start", {});
    ASSERT_GT (RelativeDifference (played, startPatch), 0.1);
    EXPECT_LT (RelativeDifference (played, RenderWith ("saved", { "--load-state", Path ("state.bin") })), 1e-3);
    EXPECT_LT (RelativeDifference (played, RenderWith ("piped", { "--load-state", Path ("piped.bin") })), 1e-3);
}

// A Retuning module's saved tuning whose frequency is nan, 1e300, -440 or too small for a double, or whose key lines
// are absurd, leaves the Test Synth after it sounding, as a tuning that plays does: each value is said in the log as a
// knob's is, and a tuning refused is said with its reason. An infinite frequency is refused: the module plays the
// tuning it had, as with no saved tuning at all (it played 1 MHz). Written as 4400e-1 or +440, the frequency reads as
// 440.00 and plays the same.
TEST_F (LoadedValuesOffline, ATuningOfNanOrAbsurdKeysLeavesTheSynthAfterItSounding)
{
    const auto rack = [] (const std::string& retuning)
    {
        return "\"Tuned\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 1 : Tavrel 3\n   {\n   }\n"
               "   host 5 : Chain\n   {\n   }\n   host 6 : Retuning\n   {\n" + retuning
               + "   }\n   host 7 : Test Synth\n   {\n   }\n}\n";
    };
    const auto patch = [&rack] (const std::string& lines)
    {
        std::string scale;
        for (int tone = 1; tone <= 12; ++tone)
            scale += "      cents " + std::to_string (tone) + " : " + std::to_string (100 * tone) + ".00\n";
        return rack (scale + "      tuning constant : 69\n      " + lines + "\n");
    };
    juce::String log;
    const auto played = RenderLogged ("tuned", patch ("tuning freq : 440.00"), log);
    ASSERT_GT (Rms (played), 1e-3);
    EXPECT_FALSE (log.contains ("(host 6)")) << log;
    for (const char* frequency : { "4400e-1", "+440" })
    {
        SCOPED_TRACE (frequency);
        EXPECT_LT (RelativeDifference (played, RenderLogged ("written", patch (std::string ("tuning freq : ") + frequency), log)), 1e-3);
        EXPECT_FALSE (log.contains ("(host 6)")) << log;
    }

    const std::string refused = "The saved tuning is refused: ";
    const struct
    {
        const char* lines;
        std::vector<std::string> said;
    } cases[] {
        { "tuning freq : nan", { "tuning freq : nan is not a value its control takes; it loads as 440.00" } },
        { "tuning freq : 1e300", { "tuning freq : 1e300 is not a value its control takes; it loads as 1000000.00" } },
        { "tuning freq : -440", { "tuning freq : -440 is not a value its control takes; it loads as 0.01",
                                  refused + "it leaves every key from 0 to 127 below the pitch a note starts at." } },
        { "first key : 99999999999", { "first key : 99999999999 is not a value its control takes; it loads as 1048576.00",
                                       refused + "it leaves every key from 0 to 127 below the pitch a note starts at." } },
        { "key count : 1\n      key 0 : 1e9", { "key 0 : 1e9 is not a value its control takes; it loads as 4096.00",
                                                 refused + "a mapping naming more degrees than the scale has." } },
        { "tuning freq : 1e-400", { "tuning freq : 1e-400 is not a value its control takes; it loads as 0.01",
                                    refused + "it leaves every key from 0 to 127 below the pitch a note starts at." } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lines);
        EXPECT_GT (Rms (RenderLogged ("absurd", patch (c.lines), log)), 0.1 * Rms (played));
        EXPECT_EQ (Occurrences (log, "Retuning (host 6): "), (int) c.said.size()) << log;
        for (const auto& line : c.said)
            EXPECT_TRUE (log.contains ("Retuning (host 6): " + line)) << line << "\n" << log;
    }

    const auto first = RenderLogged ("first", rack (""), log);
    ASSERT_GT (Rms (first), 0.1 * Rms (played));
    for (const char* frequency : { "inf", "-inf", "1e400" })
    {
        SCOPED_TRACE (frequency);
        EXPECT_LT (RelativeDifference (first, RenderLogged ("infinite", patch (std::string ("tuning freq : ") + frequency), log)), 1e-3);
        EXPECT_EQ (Occurrences (log, "Retuning (host 6): "), 1) << log;
        EXPECT_TRUE (log.contains ("Retuning (host 6): " + refused + "its tuning freq is infinite.")) << log;
    }
}

// A Neural Amp whose output is saved as a number too small for a double (1e-400, or "0." and a million zeros before
// its 1) plays at its 0 level as output 0.00 does, unsaid: it played at 1.00, 20 dB louder than 0.50 and clipping. A
// value with more than its number, or none, leaves the patch readable and plays as its leading number does, held to
// the knob's range, 0 for none ("0.5 # louder" plays as 0.50, where it played as 0.00, 20 dB down); each is said as
// written with what it loads as.
TEST_F (LoadedValuesOffline, AnAmpOutputPlaysItsLeadingNumber)
{
    ASSERT_TRUE (juce::File (QUORVANE_EXAMPLE_PATCHES).getChildFile ("effects/neuralamp")
                     .copyDirectoryTo (folder.getChildFile ("neuralamp")));
    const auto amp = Example ("effects/neuralamp.patch");
    ASSERT_TRUE (amp.contains ("output : 0.50"));
    juce::String log;
    const auto output = [&] (const std::string& value) {
        return RenderLogged ("neuralamp", amp.replace ("output : 0.50", "output : " + juce::String (value)), log);
    };
    std::map<std::string, std::vector<float>> plain;
    for (const char* number : { "0.00", "0.20", "0.50", "1.00" })
    {
        plain[number] = output (number);
        EXPECT_FALSE (log.contains ("(host 6)")) << log.substring (0, 300);
    }
    ASSERT_GT (RelativeDifference (plain["0.50"], plain["0.00"]), 0.5);
    ASSERT_GT (RelativeDifference (plain["0.50"], plain["0.20"]), 0.1);
    for (const std::string& value : { std::string ("1e-400"), "0." + std::string (1000000, '0') + "1" })
    {
        SCOPED_TRACE (value.substr (0, 10));
        EXPECT_LT (RelativeDifference (plain["0.00"], output (value)), 1e-3);
        EXPECT_FALSE (log.contains ("(host 6)")) << log.substring (0, 300);
    }
    const struct
    {
        const char* value;
        const char* playsAs;
    } cases[] {
        { "0.5 # louder", "0.50" }, { "0.5 0.6", "0.50" }, { "0.5x", "0.50" },   { "-inf", "0.00" },
        { "+-5", "0.00" },          { "-.", "0.00" },      { "0x10", "0.00" },   { "1+", "1.00" },
        { "0.5-", "0.50" },         { "- 0.5", "0.00" },   { "f(1)", "0.00" },   { "f(1,2,3)", "0.00" },
        { "0.5,", "0.50" },         { "0.5)", "0.50" },    { "(0.5)", "0.00" },  { "0.5 ; c", "0.50" },
        { "0.5 // c", "0.50" },     { "0.5 \"x\"", "0.50" }, { "1 + 2 + 3", "1.00" }, { "0x1p+3", "0.00" },
        { "0.2+0.3", "0.20" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_LT (RelativeDifference (plain[c.playsAs], output (c.value)), 1e-3);
        EXPECT_EQ (Occurrences (log, "(host 6)"), 1) << log;
        EXPECT_TRUE (log.contains (juce::String ("Neural Amp (host 6): output : ") + c.value
                                   + " is not a value its control takes; it loads as " + c.playsAs)) << log;
    }
}

// Dry/wet written by hand with more after its number (0.75x, 0.75 0.6) plays as 0.75 and is said as written, where it
// played fully dry: the render equals the one of 0.75, which the one of 0.00 is not. A String Retuning's element 12x
// retunes its string as 12 does: the notes the host gets equal those of 12, which differ from those of 0.
TEST_F (LoadedValuesOffline, AHandWrittenNumberPlaysItsLeadingNumber)
{
    const auto delay = Example ("effects/delay.patch");
    ASSERT_TRUE (delay.contains ("drywet : 0.50"));
    juce::String log;
    const auto drywet = [&] (const char* value)
    { return RenderLogged ("delay", delay.replace ("drywet : 0.50", juce::String ("drywet : ") + value), log); };
    const auto threeQuarters = drywet ("0.75");
    EXPECT_FALSE (log.contains ("(host 6)")) << log;
    ASSERT_GT (RelativeDifference (threeQuarters, drywet ("0.00")), 0.1);
    for (const char* value : { "0.75x", "0.75 0.6" })
    {
        SCOPED_TRACE (value);
        EXPECT_LT (RelativeDifference (threeQuarters, drywet (value)), 1e-6);
        EXPECT_EQ (Occurrences (log, "(host 6)"), 1) << log;
        EXPECT_TRUE (log.contains (juce::String ("Delay (host 6): drywet : ") + value
                                   + " is not a value its control takes; it loads as 0.75")) << log;
    }

    // The example with a MIDI Output after its String Retuning, which hands the retuned notes to the host.
    const auto example = Example ("hex/string-retuning.patch");
    const auto retuning = example.upToLastOccurrenceOf ("}", false, false) + "   host 7 : MIDI Output\n   {\n   }\n}\n";
    const juce::String line = "semitones : [0,0,0,0,0,-2]";
    ASSERT_TRUE (retuning.contains (line));
    const auto notes = [&] (const juce::String& step)
    {
        const auto file = folder.getChildFile ("retuned.patch");
        EXPECT_TRUE (file.replaceWithText (retuning.replace (line, "semitones : [" + step + "," + step + "," + step + ","
                                                                        + step + "," + step + "," + step + "]")));
        const auto data = folder.getChildFile ("retuned-data");
        data.deleteRecursively();
        OfflineHostUsage usage;
        EXPECT_EQ (RunOfflineHostMeasured (Path ("phrase.wav"), { "--patch", file.getFullPathName(), "--notes", Path ("retuned.tsv") },
                                           data, usage),
                   "");
        log = PluginLog (data);
        return folder.getChildFile ("retuned.tsv").loadFileAsString();
    };
    const auto twelve = notes ("12");
    EXPECT_FALSE (log.contains ("(host 6)")) << log;
    ASSERT_NE (twelve, notes ("0"));
    ASSERT_GE (Occurrences (twelve, "\n"), 3) << twelve;
    EXPECT_EQ (notes ("12x"), twelve);
    EXPECT_EQ (Occurrences (log, "String Retuning (host 6): semitones : 12x is not a value its control takes; it loads as 12.00"), 6)
        << log;
}

// A Retuning's tuning file named by its name alone is the one in the patch's own folder, as a Sampler's bank is: a
// mapping there that sounds A at 466.16 Hz plays every tracked note a semitone up, where the same patch without it
// plays them at their keys. It was refused as a file from outside the patch.
TEST_F (LoadedValuesOffline, ATuningFileBesideItsPatchLoadsAndPlaysRetuned)
{
    const auto patch = [] (const std::string& lines)
    {
        return "\"Tuned\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 1 : Tavrel 3\n   {\n   }\n"
               "   host 5 : Chain\n   {\n   }\n   host 6 : Retuning\n   {\n" + lines + "   }\n   host 7 : Test Synth\n   {\n   }\n}\n";
    };
    const juce::File own = folder.getChildFile ("Tuned");
    ASSERT_TRUE (own.createDirectory());
    ASSERT_TRUE (own.getChildFile ("up.kbm").replaceWithText ("! A semitone up\n0\n0\n127\n60\n69\n466.1637615\n0\n"));

    const auto centsFromKeys = [] (const std::vector<float>& played, double semitones)
    {
        std::vector<double> cents;
        for (const auto& [onset, key] : { std::pair { 0.2, 50 }, { 1.1, 57 }, { 2.0, 62 } })
        {
            const double f = 440.0 * std::pow (2.0, (key + semitones - 69.0) / 12.0);
            const auto from = (size_t) ((onset + 0.2) * phraseRate);
            cents.push_back (from + phraseRate / 2 > played.size()
                                 ? 1e9
                                 : 1200.0 * std::log2 (AudioMeasurement::ToneFrequency (played.data() + from, phraseRate / 2, f, phraseRate) / f));
        }
        return cents;
    };
    juce::String log;
    for (const double cents : centsFromKeys (RenderLogged ("plain", patch (""), log), 0.0))
        EXPECT_NEAR (cents, 0.0, 10.0);
    for (const double cents : centsFromKeys (RenderLogged ("tuned", patch ("      file : \"up.kbm\"\n"), log), 1.0))
        EXPECT_NEAR (cents, 0.0, 10.0);
    EXPECT_FALSE (log.contains ("(host 6)")) << log;
}

// A modulator whose shape is nan is taken at its kind's defaults: the delay it drives still plays.
TEST_F (LoadedValuesOffline, AModulatorShapeOfNanDoesNotSilenceTheRack)
{
    auto modulators = Example ("sequencing/modulators.patch");
    for (const char* line : { "y0 : 0.25", "y1 : 0.10", "y2 : 0.60" })
    {
        ASSERT_TRUE (modulators.contains (line));
        modulators = modulators.replace (line, juce::String (line).upToFirstOccurrenceOf (":", true, false) + " nan");
    }
    const auto played = Render ("nan", modulators);
    EXPECT_GT (Rms (played), 0.1 * Rms (Render ("example", Example ("sequencing/modulators.patch"))));
}

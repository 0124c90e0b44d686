/*
 * Runs the real scanner thread over a temporary folder of bundles, with a separate helper process
 * loading each plugin. A test fills the folder with working, broken, crashing or hanging bundles,
 * lets the scan end or aborts it, and then looks at the description files, the messages and the
 * logged failures. An empty description file marks a plugin that could not be described. The last
 * test goes one step further and plays a note on an instrument loaded from its description.
 */
#include "interface/PluginScanHelpers.h"
#include "interface/PluginScanner.h"
#include "tests/support/FolderChange.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace
{
    // A relative path is taken from the working directory, so the tests have to be started where
    // the build's paths lead to the right files. An absolute path is used as it is.
    juce::File BuiltFile (const char* path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    class Scan : public ::testing::Test
    {
    protected:
        void SetUp() override { GetPluginsFolder().deleteRecursively(); }
        void TearDown() override { GetPluginsFolder().deleteRecursively(); }

        juce::File AddSineInstrument()
        {
            const auto bundle = plugins.GetChild ("Sine Instrument.vst3");
            EXPECT_TRUE (BuiltFile (QUORVANE_SINE_INSTRUMENT_BUNDLE).copyDirectoryTo (bundle));
            return bundle;
        }

        // A bundle laid out as a VST3 whose code is the given library, or a few bytes that are no library at all.
        juce::File AddBundle (const juce::String& name, const char* module = nullptr)
        {
            const auto bundle = plugins.GetChild (name + ".vst3");
            // The library carries the name of its bundle and sits in the folder for 64-bit Linux,
            // where a VST3 host looks for it.
            const auto code = bundle.getChildFile ("Contents/x86_64-linux/" + name + ".so");
            code.getParentDirectory().createDirectory();
            if (module != nullptr)
                EXPECT_TRUE (BuiltFile (module).copyFileTo (code));
            else
                code.replaceWithText ("not a shared library");
            return bundle;
        }

        std::unique_ptr<PluginScanner> MakeScanner (bool clean = false, int timeoutMilliseconds = 20000,
                                                    const juce::File& describer = BuiltFile (QUORVANE_PLUGIN_DESCRIBER))
        {
            PluginScanner::Settings settings;
            settings.folders.add (plugins.GetFolder());
            settings.describer = describer;
            settings.describeTimeoutMilliseconds = timeoutMilliseconds;
            // The scanner calls this from its own thread, hence the lock, which Failures takes
            // too. It captures the fixture, so a scanner must not outlive its test.
            return std::make_unique<PluginScanner> (clean, settings, [this] (const juce::String& failure) {
                const std::scoped_lock lock (logMutex);
                failures.add (failure);
            });
        }

        // Runs the scan to its end and answers every message it posted.
        juce::StringArray RunToEnd (PluginScanner& scanner)
        {
            scanner.startThread();
            const auto started = juce::Time::getMillisecondCounter();
            // The limit of 120 seconds keeps a stuck scan from blocking the whole run; the check
            // after the loop then reports it.
            while (! scanner.finished.load() && juce::Time::getMillisecondCounter() - started < 120000)
                juce::Thread::sleep (10);
            EXPECT_TRUE (scanner.finished.load());
            // The finished flag is set while the thread is still running, so its exit is awaited
            // before the messages are drained. Nothing drains them during the scan, and the queue
            // holds 99, so a test has to keep to a few bundles.
            EXPECT_TRUE (scanner.waitForThreadToExit (5000));
            return Drain (scanner);
        }

        static juce::StringArray Drain (PluginScanner& scanner)
        {
            juce::StringArray messages;
            juce::String message;
            while (ScanMessageFifoPop (scanner.messages, message) == 1)
                messages.add (message);
            return messages;
        }

        juce::StringArray Failures()
        {
            const std::scoped_lock lock (logMutex);
            return failures;
        }

        static juce::File Description (const juce::String& key)
        {
            return GetPluginsFolder().getChildFile (key + ".txt");
        }

        TempFolder plugins { "quorvane-vst3" };
        std::mutex logMutex;
        juce::StringArray failures;
    };

    // Zero crossings per second of channel 0, from the first to the last crossing.
    double MeasureFrequency (const juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        const float* samples = buffer.getReadPointer (0);
        int first = -1, last = -1, count = 0;
        // A crossing is a change of sign between neighbours. Zero counts as positive, so silence
        // has no crossings.
        for (int i = 1; i < buffer.getNumSamples(); ++i)
            if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f))
            {
                if (first < 0)
                    first = i;
                last = i;
                ++count;
            }
        // Between the first and the last of count crossings lie count - 1 half periods. With 440
        // crossings over 23945 samples at 48000 Hz this is 439 * 0.5 * 48000 / 23945, about 440
        // Hz. Fewer than two crossings give 0, which also avoids a division by zero.
        return count > 1 ? (count - 1) * 0.5 * sampleRate / (last - first) : 0.0;
    }
}

TEST_F (Scan, DescribesAWorkingBundleAndLogsTheBrokenOne)
{
    const auto sine = AddSineInstrument();
    AddBundle ("Broken");

    auto scanner = MakeScanner();
    const auto messages = RunToEnd (*scanner);

    // The space in the plugin's name is dropped in the key.
    const auto xml = juce::parseXML (Description ("VST3_SineInstrument"));
    ASSERT_NE (xml, nullptr);
    juce::PluginDescription description;
    ASSERT_TRUE (description.loadFromXml (*xml));
    EXPECT_EQ (description.name, "Sine Instrument");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.manufacturerName, "Quorvane");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.fileOrIdentifier, sine.getFullPathName());
    EXPECT_TRUE (Description ("VST3_SineInstrument").loadFileAsString().startsWith ("<?xml"));

    // The broken bundle keeps its empty placeholder, so later scans leave it alone.
    EXPECT_TRUE (Description ("VST3_Broken").existsAsFile());
    EXPECT_EQ (Description ("VST3_Broken").getSize(), 0);
    ASSERT_EQ (Failures().size(), 1);
    EXPECT_TRUE (Failures()[0].startsWith ("Error: VST3_Broken could not be described")) << Failures()[0];

    // Key and identifier pairs, in the order the folder listing gave them.
    const auto screening = GetPluginsFolder().getChildFile ("screening.txt").loadFileAsString();
    const auto brokenEntry = "VST3_Broken\n" + plugins.GetChild ("Broken.vst3").getFullPathName() + "\n";
    const auto sineEntry = "VST3_SineInstrument\n" + sine.getFullPathName() + "\n";
    EXPECT_TRUE (screening == brokenEntry + sineEntry || screening == sineEntry + brokenEntry) << screening;
    EXPECT_EQ (messages[0], "Scanning for plugins...");
    EXPECT_TRUE (messages.contains ("Found: Sine Instrument"));
    EXPECT_TRUE (messages.contains ("Scanning: VST3_Broken"));
}

TEST_F (Scan, APluginThatCrashesOrHangsCostsOnlyItsHelper)
{
    AddBundle ("Crashing", QUORVANE_CRASHING_MODULE);
    AddBundle ("Hanging", QUORVANE_HANGING_MODULE);
    AddSineInstrument();

    // A short limit, so that the hanging bundle costs 1.5 seconds instead of the usual 20.
    auto scanner = MakeScanner (false, 1500);
    RunToEnd (*scanner);

    // The working instrument must be described wherever it comes in the order, before or after the
    // two bad ones.
    EXPECT_GT (Description ("VST3_SineInstrument").getSize(), 0);
    EXPECT_EQ (Description ("VST3_Crashing").getSize(), 0);
    EXPECT_EQ (Description ("VST3_Hanging").getSize(), 0);
    auto failures = Failures();
    // The folder's order is not fixed. Sorted, the texts differ first in the plugin's key, so
    // Crashing comes before Hanging.
    failures.sort (false);
    ASSERT_EQ (failures.size(), 2);
    EXPECT_TRUE (failures[0].contains ("VST3_Crashing") && failures[0].contains ("without a description"))
        << failures[0];
    EXPECT_TRUE (failures[1].contains ("VST3_Hanging") && failures[1].contains ("no answer")) << failures[1];
}

TEST_F (Scan, ANormalScanSkipsWhatHasAFileAndACleanScanDeletesEverything)
{
    AddSineInstrument();
    AddBundle ("Broken");
    RunToEnd (*MakeScanner());
    ASSERT_EQ (Failures().size(), 1);

    const auto described = Description ("VST3_SineInstrument").getLastModificationTime();
    // Both bundles already have a file, the broken one its empty placeholder, so nothing is loaded
    // and only the opening message is posted. The failure count covers all scanners of this test
    // and must stay at one.
    const auto second = RunToEnd (*MakeScanner());
    EXPECT_EQ (second, juce::StringArray ("Scanning for plugins..."));
    EXPECT_EQ (Failures().size(), 1);
    EXPECT_EQ (Description ("VST3_SineInstrument").getLastModificationTime(), described);

    // A clean scan removes the files and does not describe the plugins again in the same run, so
    // even the working instrument has none afterwards.
    auto clean = MakeScanner (true);
    RunToEnd (*clean);
    EXPECT_FALSE (GetPluginsFolder().getChildFile ("VST3_SineInstrument.txt").exists());
    EXPECT_FALSE (GetPluginsFolder().getChildFile ("screening.txt").exists());
}

TEST_F (Scan, WithoutItsDescriberTheScanStopsAndBlamesNoPlugin)
{
    AddSineInstrument();
    AddBundle ("Broken");
    // The describer's path leads to a file that does not exist. This must give one failure for the
    // scan, not one for each bundle, and no placeholders, which would make later scans skip
    // plugins that were never tried.
    RunToEnd (*MakeScanner (false, 20000, plugins.GetChild ("no-describer")));

    EXPECT_FALSE (Description ("VST3_SineInstrument").exists());
    EXPECT_FALSE (Description ("VST3_Broken").exists());
    ASSERT_EQ (Failures().size(), 1);
    EXPECT_TRUE (Failures()[0].contains ("describer")) << Failures()[0];
}

TEST_F (Scan, OwnProductsAreNotScreened)
{
    // The bundle holds no real library, so if it were screened it would leave a placeholder and a
    // logged failure.
    AddBundle ("Tavrel Extra");
    RunToEnd (*MakeScanner());
    EXPECT_EQ (GetPluginsFolder().getChildFile ("screening.txt").loadFileAsString(), "");
    EXPECT_FALSE (Description ("VST3_TavrelExtra").exists());
    EXPECT_TRUE (Failures().isEmpty());
}

TEST_F (Scan, AbortStopsTheHelperAndLeavesThePluginForTheNextScan)
{
    AddBundle ("Hanging", QUORVANE_HANGING_MODULE);
    // With a limit of 60 seconds, longer than the waits below, only the abort can end the helper
    // in time.
    auto scanner = MakeScanner (false, 60000);

    // The helper that loads the bundle has hung once the bundle's mark is there.
    TempFolder marks;
    const auto hung = marks.GetChild ("hung");
    // Set before the scan starts, because the helper gets its environment from this process when
    // it is launched.
    setenv ("QUORVANE_HANG_MARK", hung.getFullPathName().toRawUTF8(), 1);
    scanner->startThread();
    // Aborting before the mark exists could stop the scan before the plugin was loaded, and the
    // test would then not cover a hanging helper.
    EXPECT_TRUE (WaitForFolderChange (marks.GetFolder(), 20000, [&] { return hung.existsAsFile(); }));
    scanner->abort.store (true);

    const auto aborted = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (scanner->waitForThreadToExit (10000));
    // Cleared once the thread has ended, so that hanging bundles in later tests leave no mark.
    unsetenv ("QUORVANE_HANG_MARK");
    EXPECT_LT (juce::Time::getMillisecondCounter() - aborted, 5000u);
    EXPECT_TRUE (scanner->finished.load());
    // An aborted plugin is not to blame: it keeps no placeholder and logs no failure, and so it is
    // tried again.
    EXPECT_FALSE (Description ("VST3_Hanging").exists());
    EXPECT_TRUE (Failures().isEmpty());
}

TEST_F (Scan, AScannedDescriptionLoadsAnInstrumentThatPlaysItsNotes)
{
    AddSineInstrument();
    RunToEnd (*MakeScanner());

    const auto xml = juce::parseXML (Description ("VST3_SineInstrument"));
    ASSERT_NE (xml, nullptr);
    juce::PluginDescription description;
    ASSERT_TRUE (description.loadFromXml (*xml));

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::String error;
    constexpr double rate = 48000.0;
    // Here the plugin is loaded into the test process itself, from nothing but the stored
    // description.
    auto plugin = formats.createPluginInstance (description, rate, 128, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (rate, 128);

    // 0.5 s of A4 at full velocity through the default gain 0.5, in host-sized blocks.
    juce::AudioBuffer<float> rendered (2, 24000);
    juce::AudioBuffer<float> block (2, 128);
    for (int start = 0; start < rendered.getNumSamples(); start += 128)
    {
        juce::MidiBuffer midi;
        // The note starts in the first block and is never released, so it sounds through the whole
        // buffer.
        if (start == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
        plugin->processBlock (block, midi);
        // 24000 samples are 187 full blocks and a half, so the last of the 188 blocks adds 64
        // samples.
        const int count = std::min (128, rendered.getNumSamples() - start);
        for (int channel = 0; channel < 2; ++channel)
            rendered.copyFrom (channel, start, block, channel, 0, count);
    }
    plugin->releaseResources();

    EXPECT_NEAR (MeasureFrequency (rendered, rate), 440.0, 1.0);
    // A sine with a peak of 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The level is taken from
    // channel 1 and the frequency from channel 0, so both channels have to carry the note.
    EXPECT_NEAR (rendered.getRMSLevel (1, 0, rendered.getNumSamples()), 0.5 / std::sqrt (2.0), 0.01);
}

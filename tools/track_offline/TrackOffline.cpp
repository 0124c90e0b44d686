// track-offline: runs a tracker over a recording, or the whole VST3 plug-in through the offline render (or takes the
// notes a plug-in heard, as the offline host lists them), and scores the notes against the played ones. Prints one
// summary line with the processing time per second of audio; --json also writes the figures as JSON and --heard-out
// the heard notes in the note-list format.
#include "tools/offline_host/NoteListWriter.h"
#include "tools/offline_host/OfflineRender.h"
#include "tools/track_offline/BassTrackerRun.h"
#include "tools/track_offline/CelloTrackerRun.h"
#include "tools/track_offline/FlashTrackerRun.h"
#include "tools/track_offline/HexTrackerRun.h"
#include "tools/track_offline/Tavrel4TrackerRun.h"
#include "tools/track_offline/CoreTrackerRun.h"
#include "tools/track_offline/ExpressiveTracker.h"
#include "tools/track_offline/TrackScore.h"
#include "tools/track_offline/TrackerEngineRun.h"
#include "tools/track_offline/TrackerRun.h"
#include "tools/track_offline/TruthNotes.h"
#include "tools/track_offline/WindTrackerRun.h"
#include "tracker_engine/core_tracker/GuitarTracker.h"
#include "tracker_engine/live/TrackerEngineHandle.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace
{
    // A recording longer than this is refused before it is read into memory.
    constexpr juce::int64 kLongestRecordingSeconds = 2 * 60 * 60;

    // Printed after the error message whenever the arguments are refused; a new tracker name has
    // to be added both here and in ParseOptions.
    constexpr const char* kUsage =
        "usage: track-offline RECORDING.wav [--truth NOTES.tsv]\n"
        "                     [--tracker mono|poly|expressive|bass|cello|flash|hex|wind|core-mono|core|engine0|engine1|tavrel4|tavrel4-model2 | --plugin BUNDLE.vst3 [--block N] | --notes HEARD.tsv]\n"
        "                     [--scorer-weights BLOB (with --tracker core)]\n"
        "                     [--onset-window MS] [--json OUT.json] [--heard-out HEARD.tsv]";

    // The choices of one call. Notes come from exactly one source: a note list, a plug-in or a
    // tracker. ParseOptions refuses combinations, and Run tests the sources in that order. Among
    // the trackers, the flags and optional values below take precedence over the tracker field,
    // which counts only when none of them is set.
    struct Options
    {
        std::string recording;
        std::string truthPath;
        std::string heardPath;
        std::string jsonPath;
        std::string heardOutPath;
        std::string pluginPath;
        // Frames per block of the plug-in render; the built-in trackers use block lengths of their
        // own.
        int blockSize = 512;
        TrackerKind tracker = TrackerKind::Monophonic;
        // A kind of the tracker library, run through its C interface in place of tracker.
        std::optional<int> engineKind;
        // The "Tavrel 4" module's model: 1 or 2.
        std::optional<int> tavrel4Model;
        // The tracker library's core tracker in its monophonic (1) or guided (2) mode, in place of tracker.
        std::optional<int32_t> coreMode;
        // The bass tracker (lowest note E1, duophonic), in place of tracker.
        bool bass = false;
        // The "Tavrel 3.1" core, in place of tracker.
        bool flash = false;
        // The hexaphonic tracker on the recording's channels (strings 0 to 5 on channels 0 to 5), in place of tracker.
        bool hex = false;
        // The wind tracker's core (lowest note E2), in place of tracker.
        bool wind = false;
        // The cello tracker (lowest note C2, duophonic), in place of tracker.
        bool cello = false;
        // A weight blob for the core tracker's learned scorer, in place of the compiled-in one.
        std::string scorerWeightsPath;
        // Kept apart because the tracker field has a default: without this flag, an explicit mono
        // could not be told from no choice at all.
        bool trackerGiven = false;
        double onsetWindowMs = 50.0;
    };

    // Reports the message and returns the exit code, so that callers can write return Fail (...).
    int Fail (const std::string& message)
    {
        std::cerr << "track-offline: " << message << std::endl;
        return 1;
    }

    // Reads the arguments from left to right and then checks the rules that span several of them.
    // On failure the result is empty and error holds the text for the user.
    std::optional<Options> ParseOptions (int argc, char** argv, std::string& error)
    {
        Options options;
        for (int i = 1; i < argc; ++i)
        {
            const std::string argument = argv[i];
            // Takes the next argument and moves the loop's index past it, so the value is not read
            // again as an option. It is taken whatever it looks like; only the end of the list
            // yields nothing.
            const auto value = [&] () -> std::optional<std::string> {
                if (i + 1 >= argc)
                    return std::nullopt;
                return std::string (argv[++i]);
            };
            std::optional<std::string> given;
            // An option that takes a value must be listed here as well as in the chain below,
            // because that chain dereferences given without a test.
            if (argument == "--truth" || argument == "--notes" || argument == "--json" || argument == "--heard-out" || argument == "--tracker"
                || argument == "--onset-window" || argument == "--plugin" || argument == "--block" || argument == "--scorer-weights")
            {
                given = value();
                if (! given)
                {
                    error = argument + " needs a value";
                    return std::nullopt;
                }
            }

            if (argument == "--truth")
                options.truthPath = *given;
            else if (argument == "--notes")
                options.heardPath = *given;
            else if (argument == "--json")
                options.jsonPath = *given;
            else if (argument == "--heard-out")
                options.heardOutPath = *given;
            else if (argument == "--plugin")
                options.pluginPath = *given;
            else if (argument == "--scorer-weights")
                options.scorerWeightsPath = *given;
            else if (argument == "--block")
            {
                const auto result = std::from_chars (given->data(), given->data() + given->size(), options.blockSize);
                // The parser stops at the first character that does not fit, so 512x would pass as
                // 512 without the comparison with the end of the text.
                if (result.ec != std::errc() || result.ptr != given->data() + given->size() || options.blockSize < 1
                    || options.blockSize > 65536)
                {
                    error = "--block takes a whole number of frames from 1 to 65536";
                    return std::nullopt;
                }
            }
            else if (argument == "--tracker")
            {
                options.trackerGiven = true;
                if (*given == "mono")
                    options.tracker = TrackerKind::Monophonic;
                else if (*given == "poly")
                    options.tracker = TrackerKind::Polyphonic;
                else if (*given == "expressive")
                    options.tracker = TrackerKind::Expressive;
                else if (*given == "bass")
                    options.bass = true;
                else if (*given == "flash")
                    options.flash = true;
                else if (*given == "hex")
                    options.hex = true;
                else if (*given == "wind")
                    options.wind = true;
                else if (*given == "cello")
                    options.cello = true;
                else if (*given == "core-mono")
                    options.coreMode = 1;
                else if (*given == "core")
                    options.coreMode = 2;
                else if (*given == "engine0")
                    options.engineKind = 0;
                else if (*given == "engine1")
                    options.engineKind = 1;
                else if (*given == "tavrel4")
                    options.tavrel4Model = 1;
                else if (*given == "tavrel4-model2")
                    options.tavrel4Model = 2;
                else
                {
                    error = "unknown tracker: " + *given;
                    return std::nullopt;
                }
            }
            else if (argument == "--onset-window")
            {
                const auto result = std::from_chars (given->data(), given->data() + given->size(), options.onsetWindowMs);
                // The range test is a negated condition so that it also refuses nan, which the
                // parser accepts and for which every comparison is false.
                if (result.ec != std::errc() || result.ptr != given->data() + given->size()
                    || ! (options.onsetWindowMs > 0.0 && options.onsetWindowMs <= 1000.0))
                {
                    error = "--onset-window takes milliseconds from 0 to 1000";
                    return std::nullopt;
                }
            }
            else if (argument.starts_with ("--") || ! options.recording.empty())
            {
                // Reached by unknown options and by a second recording, since only one is scored
                // per call.
                error = "unexpected argument: " + argument;
                return std::nullopt;
            }
            else
                options.recording = argument;
        }
        if (options.recording.empty())
        {
            error = "no recording given";
            return std::nullopt;
        }
        // Adds the three conditions as 0 or 1: --plugin together with --tracker mono makes 2 and
        // is refused, while none at all makes 0 and leaves the default monophonic tracker.
        if ((! options.pluginPath.empty()) + (! options.heardPath.empty()) + options.trackerGiven > 1)
        {
            error = "--tracker, --plugin and --notes exclude each other";
            return std::nullopt;
        }
        // The comparison also holds when no core mode was chosen, so weights for any other tracker
        // are refused and not silently ignored.
        if (! options.scorerWeightsPath.empty() && options.coreMode != 2)
        {
            error = "--scorer-weights goes with --tracker core";
            return std::nullopt;
        }
        return options;
    }

    // Used for both the played and the heard notes, which share one format. A parse error gets the
    // path in front, so the user can tell which of the two lists is meant.
    std::optional<std::vector<TruthNote>> ReadNoteFile (const std::string& path, std::string& error)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        if (! file.existsAsFile())
        {
            error = "note list not found: " + path;
            return std::nullopt;
        }
        std::string reason;
        auto notes = ParseNoteList (file.loadFileAsString().toStdString(), reason);
        if (! notes)
            error = path + ": " + reason;
        return notes;
    }

    // The recording's channels, each as long as the recording.
    std::optional<std::vector<std::vector<float>>> ReadRecording (const std::string& path, double& sampleRate,
                                                                  std::string& error)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The format manager hands over ownership of the reader; a missing file gives null and
        // ends in the same message as an unknown format.
        std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);
        if (reader == nullptr || reader->numChannels < 1 || reader->sampleRate <= 0.0)
        {
            error = "not a readable audio file: " + path;
            return std::nullopt;
        }
        // At 48000 Hz the limit is 48000 * 7200 = 345,600,000 frames; a recording of exactly that
        // length still passes. The product is formed in 64 bits.
        if (reader->lengthInSamples > static_cast<juce::int64> (reader->sampleRate) * kLongestRecordingSeconds)
        {
            error = "recording is longer than two hours: " + path;
            return std::nullopt;
        }
        // JUCE's buffers count in int, so the length is narrowed only after the limit above has
        // been checked.
        const auto length = static_cast<int> (reader->lengthInSamples);
        const auto channels = static_cast<int> (reader->numChannels);
        juce::AudioBuffer<float> buffer (channels, length);
        if (! reader->read (&buffer, 0, length, 0, true, true))
        {
            error = "cannot read " + path;
            return std::nullopt;
        }
        // The channels are copied out because the buffer ends with this function.
        std::vector<std::vector<float>> samples;
        for (int c = 0; c < channels; ++c)
            samples.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + length);
        // Set only on success; on each error path the caller's rate keeps its value.
        sampleRate = reader->sampleRate;
        return samples;
    }

    // Averages the channels: 0.8 and 0.4 give 0.6. Dividing by the count keeps the sum within the
    // range of the inputs. The first channel sets the length and the others are read to the same
    // index, so all must be equally long, as ReadRecording makes them. No channels give an empty
    // result.
    std::vector<float> MixToMono (const std::vector<std::vector<float>>& channels)
    {
        std::vector<float> mono (channels.empty() ? 0 : channels.front().size(), 0.0f);
        for (const auto& channel : channels)
            for (size_t i = 0; i < mono.size(); ++i)
                mono[i] += channel[i] / static_cast<float> (channels.size());
        return mono;
    }

    // The notes the whole plug-in sends to the host track when the recording is rendered through it.
    std::optional<std::vector<TrackedNote>> RunPlugin (const Options& options, const std::vector<float>& samples,
                                                       double sampleRate, double& processSeconds, std::string& error)
    {
        juce::String loadError;
        // The plug-in is loaded for the recording's own rate and the chosen block size; a null
        // result comes with its reason in loadError.
        auto render = OfflineRender::Load (juce::File::getCurrentWorkingDirectory().getChildFile (options.pluginPath),
                                           sampleRate, options.blockSize, loadError);
        if (render == nullptr)
        {
            error = loadError.toStdString();
            return std::nullopt;
        }
        // The plug-in is fed a single channel, the mono mix.
        juce::AudioBuffer<float> source (1, static_cast<int> (samples.size()));
        source.copyFrom (0, 0, samples.data(), static_cast<int> (samples.size()));
        const auto rendered = render->Render (source);
        // Only the render's own measure is passed on, so loading the plug-in does not count as
        // processing time.
        processSeconds = rendered.processSeconds;

        // The collected notes are put into the note-list type first, so they take the same
        // conversion as a list given with --notes. The two optional fields have no value here and
        // stay empty.
        std::vector<TruthNote> list;
        for (const auto& note : CollectNotes (rendered.midi, rendered.audioSeconds))
            list.push_back ({ note.onset, note.offset, note.key, std::nullopt, std::nullopt });
        return TrackedNotesFromList (list);
    }

    // Carries out one call: read the recording, get the heard notes from the chosen source, score
    // them and write the results. Each failure before the scoring ends the call without a summary
    // line. The return value is the exit code.
    int Run (const Options& options)
    {
        std::string error;
        double sampleRate = 0.0;
        const auto channels = ReadRecording (options.recording, sampleRate, error);
        if (! channels)
            return Fail (error);
        // The mix is made for every source. The hexaphonic tracker alone reads the separate
        // channels.
        const auto mono = MixToMono (*channels);
        const auto* samples = &mono;
        const double duration = static_cast<double> (samples->size()) / sampleRate;

        // Without --truth this stays empty and the heard notes are scored against no played notes.
        std::vector<TruthNote> truth;
        if (! options.truthPath.empty())
        {
            auto notes = ReadNoteFile (options.truthPath, error);
            if (! notes)
                return Fail (error);
            truth = std::move (*notes);
        }

        std::vector<TrackedNote> heard;
        // Stays empty when the notes come from a list, because nothing was processed and there is
        // no time to report.
        std::optional<double> processSeconds;
        if (! options.heardPath.empty())
        {
            const auto notes = ReadNoteFile (options.heardPath, error);
            if (! notes)
                return Fail (error);
            heard = TrackedNotesFromList (*notes);
        }
        else if (! options.pluginPath.empty())
        {
            double seconds = 0.0;
            auto notes = RunPlugin (options, *samples, sampleRate, seconds, error);
            if (! notes)
                return Fail (error);
            heard = std::move (*notes);
            processSeconds = seconds;
        }
        else
        {
            // The files store the rate as a floating-point number while the trackers take a whole
            // one, so it is rounded, not cut off.
            const auto rate = static_cast<int32_t> (std::lround (sampleRate));
            const auto unsupported = "the tracker does not run at " + std::to_string (rate) + " Hz";
            // The clock starts before the tracker is built, so setup, and for the core tracker the
            // reading of a weight file, is part of the measured time.
            const auto began = std::chrono::steady_clock::now();
            if (options.bass)
            {
                // The rate is checked before the run because the run returns only a list of notes.
                // An empty list would be scored as a tracker that heard nothing, while this ends
                // with a message.
                if (rate != 44100 && rate != 48000)
                    return Fail (unsupported);
                heard = RunBassTracker (*samples, rate);
            }
            else if (options.hex)
            {
                if (rate != 44100 && rate != 48000)
                    return Fail (unsupported);
                // Gets the channels unmixed, as each string has its own.
                heard = RunHexTracker (*channels, rate);
            }
            else if (options.flash)
            {
                if (rate != 44100 && rate != 48000)
                    return Fail (unsupported);
                heard = RunFlashTracker (*samples, rate);
            }
            else if (options.wind)
            {
                if (rate != 44100 && rate != 48000)
                    return Fail (unsupported);
                heard = RunWindTracker (*samples, rate);
            }
            else if (options.cello)
            {
                if (rate != 44100 && rate != 48000)
                    return Fail (unsupported);
                heard = RunCelloTracker (*samples, rate);
            }
            else if (options.coreMode)
            {
                // Declared before the weights and the tracker so that the bytes of the blob
                // outlive both.
                juce::MemoryBlock blob;
                // The compiled-in weights are the default and are replaced only when a file is
                // given.
                ScorerWeights weights = CompiledScorerWeights();
                if (! options.scorerWeightsPath.empty())
                {
                    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.scorerWeightsPath);
                    if (! file.loadFileAsData (blob))
                        return Fail ("cannot read " + options.scorerWeightsPath);
                    try
                    {
                        weights = ScorerWeights::FromBlob (blob.getData(), blob.getSize());
                    }
                    catch (const std::invalid_argument&)
                    {
                        // FromBlob reports bad data by an exception; catching it here turns it
                        // into an ordinary error with the file's name.
                        return Fail ("not a scorer weight blob: " + options.scorerWeightsPath);
                    }
                }
                auto tracker = CreateCoreTracker (rate, *options.coreMode, weights);
                if (tracker == nullptr)
                    return Fail (unsupported);
                heard = RunCoreTracker (*tracker, *samples, rate);
            }
            else if (options.engineKind)
            {
                // The library is asked about the exact rate and the engine is created with it; the
                // rounded one goes to the run and into the message.
                if (! live::IsSupportedTrackerRate (sampleRate))
                    return Fail ("the tracker library does not run at " + std::to_string (rate) + " Hz");
                // The engine is a raw pointer owned by this branch: it is released below, after
                // the run has returned its notes. Null means that this kind is not available, and
                // then there is nothing to release.
                auto* engine = CreateTrackerEngine (*options.engineKind, sampleRate);
                if (engine == nullptr)
                    return Fail ("the tracker library has no engine" + std::to_string (*options.engineKind)
                                 + " in this build");
                heard = RunTrackerEngine (engine, *samples, rate);
                DestroyTrackerEngine (engine);
            }
            else if (options.tavrel4Model)
            {
                // Asked first because RunTavrel4Tracker answers a rate without engines with an
                // empty list, which could not be told from silence.
                if (! live::IsSupportedTrackerRate (sampleRate))
                    return Fail (unsupported);
                heard = RunTavrel4Tracker (*samples, rate, *options.tavrel4Model);
            }
            else if (options.tracker == TrackerKind::Expressive)
            {
                // Create returns null for a rate the recogniser does not support, so no list of
                // rates is kept here.
                auto tracker = ExpressiveTracker::Create (rate);
                if (tracker == nullptr)
                    return Fail (unsupported);
                heard = RunTracker (*tracker, *samples, rate);
            }
            else
            {
                // Reached for mono and poly, and when no source was chosen at all.
                auto tracker = CreateTracker (options.tracker, rate);
                if (tracker == nullptr)
                    return Fail (unsupported);
                heard = RunTracker (*tracker, *samples, rate);
            }
            processSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
        }

        ScoreOptions scoring;
        // The option is in milliseconds and the scoring in seconds: 50 becomes 0.05.
        scoring.onsetWindow = options.onsetWindowMs / 1000.0;
        auto score = ScoreTracking (truth, heard, duration, scoring);
        // The load per second of audio: 1.5 s of processing for 30 s of audio gives 0.05. An empty
        // recording has no duration and is left out to avoid dividing by zero.
        if (processSeconds && duration > 0.0)
            score.cpuSecondsPerSecond = *processSeconds / duration;
        // Printed before the files are written, so the figures are shown even if a write fails.
        std::cout << FormatSummaryLine (score) << std::endl;

        // An empty path means that the output was not asked for and counts as success, so both
        // calls below need no condition of their own.
        const auto write = [] (const std::string& path, const std::string& text) {
            return path.empty() || juce::File::getCurrentWorkingDirectory().getChildFile (path).replaceWithText (text);
        };
        if (! write (options.jsonPath, FormatJson (score)))
            return Fail ("cannot write " + options.jsonPath);
        // The heard notes go out in the format that --notes reads, so a run can be scored again
        // later without its tracker.
        if (! write (options.heardOutPath, FormatNoteList (NoteListOf (heard))))
            return Fail ("cannot write " + options.heardOutPath);
        return 0;
    }
}

// Only a plug-in run sets up JUCE's message system; all other sources run without it.
int main (int argc, char** argv)
{
    std::string error;
    const auto options = ParseOptions (argc, argv, error);
    if (! options)
        return Fail (error + "\n" + kUsage);
    if (options->pluginPath.empty())
        return Run (*options);

    // A hosted plug-in needs the message thread.
    int result = 0;
    {
        // Must live as long as the plug-in does. The enclosing block ends it before main returns,
        // after Run has already released the render.
        juce::ScopedJuceInitialiser_GUI juce;
        result = Run (*options);
        // Runs the message loop for 200 ms, so that messages still queued after the plug-in has
        // gone are delivered while JUCE is up.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    }
    return result;
}

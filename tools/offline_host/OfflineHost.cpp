// offline-host: renders an audio file through a VST3 plug-in, the way a DAW would, with no display or sound card.
#include "tools/offline_host/NoteListWriter.h"
#include "tools/offline_host/OfflineHostOptions.h"
#include "tools/offline_host/OfflineRender.h"
#include "tools/offline_host/PatchState.h"
#include "tools/offline_host/StandardOutput.h"

#include "state/ReplaceFileAtomically.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace
{
    // Answers 1 so that Run can report and leave in one statement; main hands that on as the exit
    // code. Code 2 is kept for a command line that cannot be used.
    int Fail (const std::string& message)
    {
        std::cerr << "offline-host: " << message << std::endl;
        return 1;
    }

    // Joins the buses in index order as "name (layout, N ch)" with commas between them; a plug-in
    // without buses in that direction gives "none".
    std::string DescribeBuses (juce::AudioPluginInstance& plugin, bool isInput)
    {
        std::string text;
        for (int i = 0; i < plugin.getBusCount (isInput); ++i)
        {
            const auto* bus = plugin.getBus (isInput, i);
            text += (text.empty() ? "" : ", ") + bus->getName().toStdString() + " ("
                    + bus->getCurrentLayout().getDescription().toStdString() + ", "
                    + std::to_string (bus->getNumberOfChannels()) + " ch)";
        }
        return text.empty() ? "none" : text;
    }

    // Replaces the file whole (nothing to write still leaves an empty file), through a link to the file it names; a
    // device or a pipe is written as it is, and standard output alone.
    bool WriteBytes (const std::string& path, const void* data, size_t size)
    {
        // Relies on main having set standard output aside before Run starts; other paths are taken
        // relative to the working directory.
        if (StandardOutput::IsSetAsideFor (path))
            return StandardOutput::Write (data, size);
        return ReplaceFileAtomically (juce::File::getCurrentWorkingDirectory().getChildFile (path), data, size);
    }

    // Does the whole job in order: read the input, load the plug-in, apply its settings, render,
    // report, write the outputs. The first failure ends it with code 1, and outputs written before
    // that point stay.
    int Run (const OfflineHostOptions& options)
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        const auto inputFile = cwd.getChildFile (options.inputPath);
        if (! inputFile.existsAsFile())
            return Fail ("input file not found: " + options.inputPath);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inputFile));
        // A failed open gives a null reader, so that test has to come first. The other two keep a
        // negative length or a channel count of zero away from the buffer below.
        if (reader == nullptr || reader->lengthInSamples < 0 || reader->numChannels < 1)
            return Fail ("not a readable audio file: " + options.inputPath);
        // The bound is 172,800,000 frames, which fits the cast to int below and leaves room for
        // the pre-roll to be added to it.
        if (reader->lengthInSamples > (juce::int64) 48000 * 60 * 60)
            return Fail ("input longer than an hour: " + options.inputPath);

        const double sampleRate = reader->sampleRate;
        const int totalFrames = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> source ((int) reader->numChannels, totalFrames);
        reader->read (&source, 0, totalFrames, 0, true, true);

        juce::String error;
        // The block size is the largest block the plug-in is prepared for. With --blocks, Parse
        // has already set it to the longest length in the list.
        auto render = OfflineRender::Load (cwd.getChildFile (options.pluginPath), sampleRate, options.blockSize, error);
        if (render == nullptr)
            return Fail (error.toStdString());
        auto& plugin = render->GetPlugin();

        std::cout << "plugin: " << plugin.getName() << " (" << render->GetDescription().manufacturerName << ")\n";

        const int pluginOutputs = plugin.getTotalNumOutputChannels();
        std::cout << "input buses: " << DescribeBuses (plugin, true) << "\n";
        std::cout << "output buses: " << DescribeBuses (plugin, false) << "\n";

        // The VST3 wrapper adds one parameter per MIDI controller and channel; list only the plug-in's own.
        std::cout << "parameters:";
        // The wrapper's parameters are told apart by their name prefix alone, and counted instead
        // of listed.
        int controllerParameters = 0;
        for (auto* parameter : plugin.getParameters())
        {
            if (parameter->getName (128).startsWith ("MIDI CC "))
                ++controllerParameters;
            else
                std::cout << " [" << parameter->getName (128) << "]";
        }
        std::cout << " (+" << controllerParameters << " MIDI controller parameters of the wrapper)\n";

        if (! options.loadStatePath.empty())
        {
            juce::MemoryBlock state;
            if (! cwd.getChildFile (options.loadStatePath).loadFileAsData (state))
                return Fail ("cannot read state file: " + options.loadStatePath);
            // LoadState checks the container and its base64 blocks before the plug-in sees any of
            // it, so a refused file leaves the plug-in as it was.
            if (juce::String error; ! render->LoadState (state, error))
                return Fail ("state file " + options.loadStatePath + ": " + error.toStdString());
            std::cout << "state loaded: " << state.getSize() << " bytes\n";
        }

        if (! options.patchPath.empty())
        {
            juce::String problem;
            const auto state = PatchFileAsPluginState (cwd.getChildFile (options.patchPath), problem);
            // An empty state means the patch was refused and problem says why. That text may span
            // lines, so it is folded into one: "a\nb\n" becomes "a; b".
            if (state.isEmpty())
                return Fail ("patch " + options.patchPath + ": "
                             + problem.replace ("\r", "").replace ("\n", "; ").trimCharactersAtEnd ("; ").toStdString());
            if (! render->LoadState (state, problem))
                return Fail ("patch " + options.patchPath + ": " + problem.toStdString());
            std::cout << "patch loaded: " << options.patchPath << "\n";
        }

        // Applied after the state or patch, so that a --param value overrides what was loaded. The
        // map goes through the numbers in ascending order, whatever their order on the command
        // line.
        for (const auto& [number, value] : options.parameters)
            if (! render->SetPatchBay (number, value))
                return Fail ("the plug-in has no parameter \"Patch Bay " + std::to_string (number) + "\"");

        if (options.tempo > 0.0)
        {
            render->PlayTransport (options.tempo);
            std::cout << "transport: playing at " << options.tempo << " beats a minute\n";
        }

        // Block lengths and pre-roll must be set before Render, which cuts the stream from them. A
        // block also ends where the pre-roll does: 700 frames of it in blocks of 512 play as 512
        // and 188, and the input then starts on a fresh block.
        render->CutBlocks (options.blockLengths);
        // Without --tempo, a pre-roll above zero starts a transport at 120 beats a minute, so that
        // the plug-in can see it stopped and then rolling.
        render->PreRoll (options.preRoll);
        const auto rendered = render->Render (source);
        const auto& output = rendered.audio;
        const auto& midiOut = rendered.midi;

        // Length of the input alone. The processing time also covers the pre-roll blocks, so a
        // long pre-roll raises the cpu figure. Either can be zero for an empty input, hence the
        // guards on both divisions.
        const double seconds = rendered.audioSeconds;
        std::cout << "blocks: " << rendered.blocks << " of " << options.blockSize << " frames at " << sampleRate << " Hz ("
                  << seconds << " s)\n";
        std::cout << "latency: " << rendered.latencyAtStart << " frames at the start, " << rendered.latencyAtEnd
                  << " at the end\n";
        std::cout << "cpu: " << (seconds > 0.0 ? rendered.processSeconds / seconds : 0.0) << " s per second of audio\n";
        if (rendered.processSeconds > 0.0)
            std::cout << "real-time factor: " << (seconds / rendered.processSeconds)
                      << " (seconds of audio per second spent in the plug-in's processing)\n";

        float peak = 0.0f;
        double sumSquares = 0.0;
        // Counts the plug-in's own outputs, because the rendered buffer has one silent channel
        // even when the plug-in has none.
        for (int channel = 0; channel < pluginOutputs; ++channel)
        {
            peak = std::max (peak, output.getMagnitude (channel, 0, totalFrames));
            const float rms = output.getRMSLevel (channel, 0, totalFrames);
            // Squares are averaged, not levels, to get the RMS over all channels together:
            // channels at 0.6 and 0 give sqrt (0.36 / 2), about 0.42.
            sumSquares += (double) rms * rms;
        }
        const double rms = std::sqrt (sumSquares / std::max (pluginOutputs, 1));
        // Silence has no finite decibel value, so -200 is the floor that gets printed for it.
        std::cout << "output level: peak " << juce::Decibels::gainToDecibels (peak, -200.0f) << " dBFS, rms "
                  << juce::Decibels::gainToDecibels ((float) rms, -200.0f) << " dBFS\n";

        // The render closes hanging notes at this same time if the plug-in sends their note-offs
        // on reset; passing it here gives the rest the same end.
        const auto notes = CollectNotes (midiOut, seconds);
        std::cout << "midi events: " << midiOut.getNumEvents() << ", notes: " << notes.size() << "\n";
        const auto noteText = FormatNoteList (notes);
        std::cout << noteText;

        if (! options.outputPath.empty())
        {
            // Made whole in memory, so that its header holds its length however the file is written out.
            juce::MemoryBlock wavBytes;
            {
                // The inner scope matters: the writer and its stream must be destroyed before
                // wavBytes is read, as that completes the header and settles the block's final
                // size.
                auto stream = std::make_unique<juce::MemoryOutputStream> (wavBytes, false);
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    wav.createWriterFor (stream.get(), sampleRate, (unsigned int) output.getNumChannels(), 24, {}, 0));
                if (writer == nullptr)
                    return Fail ("cannot write " + options.outputPath);
                // The writer owns the stream from here on, so the unique_ptr must let go or it
                // would be deleted twice. When no writer was made, the stream is still ours to
                // free.
                stream.release();
                if (! writer->writeFromAudioSampleBuffer (output, 0, totalFrames))
                    return Fail ("cannot write " + options.outputPath);
            }
            if (! WriteBytes (options.outputPath, wavBytes.getData(), wavBytes.getSize()))
                return Fail ("cannot write " + options.outputPath);
        }

        if (! options.midiOutputPath.empty())
        {
            constexpr int ticksPerQuarter = 960;
            juce::MidiMessageSequence track;
            // Ticks need a tempo to stand for seconds, so 120 is used when no transport tempo was
            // given.
            const double quartersPerSecond = (options.tempo > 0.0 ? options.tempo : 120.0) / 60.0;
            // The event holds microseconds per quarter note, 500000 at 120 beats a minute. It has
            // time 0 and goes in first, ahead of the notes it times.
            track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (1.0e6 / quartersPerSecond)));
            for (const auto* event : midiOut)
            {
                // A copy is changed, so midiOut keeps its times in seconds.
                auto message = event->message;
                // Seconds become whole ticks: at 120 beats a minute, 1.5 s is 1.5 * 960 * 2 =
                // 2880.
                message.setTimeStamp (std::round (message.getTimeStamp() * ticksPerQuarter * quartersPerSecond));
                track.addEvent (message);
            }
            juce::MidiFile file;
            file.setTicksPerQuarterNote (ticksPerQuarter);
            file.addTrack (track);
            juce::MemoryOutputStream bytes;
            if (! file.writeTo (bytes) || ! WriteBytes (options.midiOutputPath, bytes.getData(), bytes.getDataSize()))
                return Fail ("cannot write " + options.midiOutputPath);
        }

        if (! options.notesPath.empty() && ! WriteBytes (options.notesPath, noteText.data(), noteText.size()))
            return Fail ("cannot write " + options.notesPath);

        if (! options.saveStatePath.empty())
        {
            // Taken after the render, so it holds the state as playing left it, not just what was
            // loaded.
            const auto state = render->SaveState();
            if (! WriteBytes (options.saveStatePath, state.getData(), state.getSize()))
                return Fail ("cannot write " + options.saveStatePath);
            std::cout << "state saved: " << state.getSize() << " bytes\n";
        }

        return 0;
    }
}

int main (int argc, char** argv)
{
    std::vector<std::string> arguments (argv + 1, argv + argc);
    std::string error;
    const auto options = OfflineHostOptions::Parse (arguments, error);
    if (! options)
    {
        std::cerr << "offline-host: " << error << "\n" << OfflineHostOptions::Usage() << std::endl;
        return 2;
    }
    if (options->help)
    {
        std::cout << OfflineHostOptions::Usage() << "\n"
                  << "An output may be standard output (/dev/stdout): it gets its file alone, the report going to "
                     "standard error." << std::endl;
        return 0;
    }

    std::string toStandardOutput, standardOutputPath;
    // Gathers the output options that name standard output, joined as in "--out and --notes". No
    // option name contains " and ", so finding it below means at least two were gathered.
    for (const auto& [option, path] : { std::pair { "--out", options->outputPath }, { "--midi-out", options->midiOutputPath },
                                        { "--notes", options->notesPath }, { "--save-state", options->saveStatePath } })
        if (StandardOutput::IsNamedBy (path))
        {
            toStandardOutput += (toStandardOutput.empty() ? "" : " and ") + std::string (option);
            standardOutputPath = path;
        }
    if (toStandardOutput.find (" and ") != std::string::npos)
    {
        std::cerr << "offline-host: " << toStandardOutput << " each name standard output, which holds one file" << std::endl;
        return 2;
    }
    // Has to happen before Run prints its first line, or the report would mix with the file.
    if (! toStandardOutput.empty() && ! StandardOutput::SetAsideFor (standardOutputPath))
    {
        std::cerr << "offline-host: cannot write " << toStandardOutput << " to standard output alone" << std::endl;
        return 1;
    }

    int result = 0;
    {
        // Makes this the message thread, which lets Render serve messages here while a second
        // thread plays the blocks. The scope closes before the return, so JUCE shuts down after
        // the dispatch loop has run.
        juce::ScopedJuceInitialiser_GUI juce;
        result = Run (*options);
        // Plug-ins finish deferred teardown on the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    }
    return result;
}

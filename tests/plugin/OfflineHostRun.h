#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The built VST3 run through the offline host over the given input, with more options: empty when it ran, else what
// it printed. What it printed goes to printed when asked, whether it ran or not.
inline juce::String RunOfflineHost (const juce::String& input, const juce::StringArray& options,
                                    juce::String* printed = nullptr)
{
    juce::StringArray command { QUORVANE_OFFLINE_HOST, "--plugin",
                                juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE)
                                    .getFullPathName(),
                                "--in", input };
    command.addArray (options);
    juce::ChildProcess process;
    if (! process.start (command))
        return "could not start";
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    if (printed != nullptr)
        *printed = output;
    return process.getExitCode() == 0 ? juce::String() : output;
}

// The frames of latency the plug-in told the host after prepare and after the last block, from what the offline host
// printed; -1 when it printed none.
inline std::pair<int, int> ToldLatency (const juce::String& printed)
{
    juce::StringArray lines;
    lines.addLines (printed);
    for (const auto& line : lines)
        if (line.startsWith ("latency: "))
            return { line.fromFirstOccurrenceOf ("latency: ", false, false).getIntValue(),
                     line.fromFirstOccurrenceOf ("the start, ", false, false).getIntValue() };
    return { -1, -1 };
}

// The first channel of an audio file; empty when it cannot be read.
inline std::vector<float> FirstChannelOf (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return { audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples() };
}

// The plug-in's log in a data folder, of every run that used it.
inline juce::String PluginLog (const juce::File& dataFolder)
{
    juce::String text;
    for (const auto& file : dataFolder.findChildFiles (juce::File::findFiles, false, "* Log *.txt"))
        text << file.loadFileAsString();
    return text;
}

inline int Occurrences (const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
        ++count;
    return count;
}

// What one run of the offline host cost: its own processor time and its peak resident memory.
struct OfflineHostUsage
{
    double cpuSeconds = 0.0;
    int64_t peakBytes = 0;
};

// RunOfflineHost with the plug-in's data folder (where it writes its log) set to dataFolder, measuring the run alone:
// processor time and memory are read for this child when it is reaped, whatever else the machine runs. What the host
// printed goes to printed when asked, whether it ran or not.
inline juce::String RunOfflineHostMeasured (const juce::String& input, const juce::StringArray& options,
                                            const juce::File& dataFolder, OfflineHostUsage& usage,
                                            juce::String* printedAlways = nullptr)
{
    juce::StringArray command { QUORVANE_OFFLINE_HOST, "--plugin",
                                juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE)
                                    .getFullPathName(),
                                "--in", input };
    command.addArray (options);
    std::vector<std::string> arguments;
    for (const auto& argument : command)
        arguments.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    std::vector<std::string> environment { "QUORVANE_DATA_DIR=" + dataFolder.getFullPathName().toStdString() };
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string_view (*variable).rfind ("QUORVANE_DATA_DIR=", 0) != 0)
            environment.emplace_back (*variable);
    std::vector<char*> envp;
    for (auto& variable : environment)
        envp.push_back (variable.data());
    envp.push_back (nullptr);

    // The child starts as this process (posix_spawn shares its memory until the exec), and Linux counts this
    // process's peak memory as the child's: the peak goes back to what this process holds now, so that a large
    // fixture built and freed before does not stand for the child's.
    if (const int clearRefs = ::open ("/proc/self/clear_refs", O_WRONLY); clearRefs >= 0)
    {
        [[maybe_unused]] const auto written = ::write (clearRefs, "5", 1);
        ::close (clearRefs);
    }

    const juce::File output = dataFolder.getSiblingFile (dataFolder.getFileName() + "-output.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return "could not start";
    int status = 0;
    rusage used {};
    if (wait4 (child, &status, 0, &used) != child)
        return "could not wait";
    usage.cpuSeconds = (double) used.ru_utime.tv_sec + (double) used.ru_stime.tv_sec
                       + 1e-6 * (double) (used.ru_utime.tv_usec + used.ru_stime.tv_usec);
    usage.peakBytes = (int64_t) used.ru_maxrss * 1024;
    const auto printed = output.loadFileAsString();
    output.deleteFile();
    if (printedAlways != nullptr)
        *printedAlways = printed;
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? juce::String() : printed + " (exit " + juce::String (status) + ")";
}

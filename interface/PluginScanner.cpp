/*
 * Runs one scan on its own thread: it gathers candidates in pending, has a separate process
 * describe them one at a time and stores each result as "<key>.txt". The files are also the record
 * of progress, because a candidate is picked only while it has none, so a later scan goes on where
 * an interrupted one ended. Unless clean is set, run fills pending through Screen; then it
 * alternates between picking a key and writePluginDescriptionFile, which turns the outcome of
 * Describe into a file or a message. Stopping is asked between these steps and while a process
 * runs.
 */
#include "interface/PluginScanner.h"

#include "interface/PluginScanHelpers.h"
#include "state/XmlReading.h"

#include <tuple>
#include <utility>

namespace
{
    constexpr size_t fileBufferSize = 16384;
    constexpr const char* describerName = "quorvane-plugin-describer";

    void WriteText (const juce::File& file, const juce::String& text)
    {
        // The stream starts at the end of an existing file, so callers must delete the old file
        // first or the new text lands behind it.
        juce::FileOutputStream out (file, fileBufferSize);
        if (out.openedOk())
            out.writeText (text, false, false, nullptr);
    }
}

PluginScanner::PluginScanner (bool cleanFirst, Settings scanSettings, FailureLog log)
    : juce::Thread ("Plugin scanner thread"),
      clean (cleanFirst),
      settings (std::move (scanSettings)),
      failureLog (std::move (log))
{
}

PluginScanner::~PluginScanner()
{
    // The thread uses the members, so it has to end before they are destroyed. With abort set,
    // Describe notices within about 20 ms, kills its process and waits at most 2 seconds for it,
    // which fits into the 10 seconds allowed here.
    abort.store (true);
    stopThread (10000);
}

juce::String PluginScanner::DescriptionFileKey (const juce::String& formatName, const juce::String& pluginName)
{
    // "VST3" and "My Synth 2.1" give "VST3_MySynth21". Names that differ only in dropped
    // characters share a key, and pending then holds the identifier set last.
    return formatName + "_"
           + pluginName.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+");
}

juce::FileSearchPath PluginScanner::DefaultSearchFolders (const juce::String& extraFolder)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::FileSearchPath folders;
    for (auto* format : formats.getFormats())
    {
        const auto defaults = format->getDefaultLocationsToSearch();
        for (int i = 0; i < defaults.getNumPaths(); ++i)
            folders.addIfNotAlreadyThere (defaults[i]);
    }
    if (extraFolder.isNotEmpty() && juce::File::isAbsolutePath (extraFolder) && juce::File (extraFolder).isDirectory())
        folders.addIfNotAlreadyThere (juce::File (extraFolder));
    return folders;
}

juce::File PluginScanner::DefaultDescriber()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (describerName);
}

void PluginScanner::Post (const juce::String& message)
{
    // A result of 0 means the message was not taken. One waiting message is then given up to make
    // room, so the scan does not wait for the user interface to read.
    if (ScanMessageFifoPush (messages, message) == 0)
    {
        juce::String dropped;
        ScanMessageFifoPop (messages, dropped);
        ScanMessageFifoPush (messages, message);
    }
}

void PluginScanner::Report (const juce::String& failure)
{
    Post (failure);
    if (failureLog != nullptr)
        failureLog (failure);
}

void PluginScanner::run()
{
    pending.clear();
    const auto folder = GetPluginsFolder();

    // A clean run removes the folder and leaves pending empty, so the loop below has nothing to
    // pick.
    if (clean)
        folder.deleteRecursively();
    else if (folder.isDirectory() || folder.createDirectory())
    {
        // deleteFile also succeeds when there is no such file, so Screen is skipped only if an old
        // list cannot be removed. The list shares the folder with the descriptions, but its name
        // cannot match a key, since every key contains "_".
        const auto screening = folder.getChildFile ("screening.txt");
        if (screening.deleteFile())
            Screen (folder);
    }

    Post ("Scanning for plugins...");

    // A plug-in that leaves no file at all would be picked again at once; each is tried once per run.
    juce::StringArray tried;
    const auto pickNext = [this, &tried]
    {
        juce::StringPairArray untried (true);
        const auto& keys = pending.getAllKeys();
        const auto& values = pending.getAllValues();
        for (int i = 0; i < keys.size(); ++i)
            if (! tried.contains (keys[i], true))
                untried.set (keys[i], values[i]);
        // An empty key ends the loop in run. It comes back both when everything was tried and when
        // each candidate left already has a file.
        std::tie (currentKey, currentIdentifier) = untried.size() > 0 ? FindUnscannedPlugin (untried)
                                                                      : std::pair<juce::String, juce::String>();
    };

    pickNext();
    while (! Stopping() && currentKey.isNotEmpty())
    {
        tried.add (currentKey);
        Post ("Scanning: " + currentKey);
        juce::Thread::sleep (10);
        writePluginDescriptionFile (currentKey, currentIdentifier);

        const auto file = folder.getChildFile (currentKey + ".txt");
        if (! file.existsAsFile() && ! Stopping())
            Post ("Error: Couldnt find " + file.getFullPathName());
        pickNext();
    }

    finished.store (true);
}

void PluginScanner::Screen (const juce::File& pluginsFolder)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    juce::String screening;
    for (auto* format : formats.getFormats())
    {
        if (Stopping())
            break;
        // A stop in the middle leaves both loops but not the method, so the part of the list
        // gathered so far is still written.
        for (const auto& identifier : format->searchPathsForPlugins (settings.folders, true, true))
        {
            if (Stopping())
                break;
            const auto name = format->getNameOfPluginFromIdentifier (identifier);
            if (IsOwnProductPlugin (name))
                continue;
            // An AudioUnit identifier is not a file path, so its key uses the plug-in's name. For
            // the other formats the file name serves: a bundle "Foo.vst3" becomes "VST3_Foo".
            const auto key = DescriptionFileKey (format->getName(), format->getName() == "AudioUnit"
                                                                        ? name
                                                                        : juce::File (identifier).getFileNameWithoutExtension());
            pending.set (key, identifier);
            screening << key << "\n" << identifier << "\n";
        }
    }
    WriteText (pluginsFolder.getChildFile ("screening.txt"), screening);
}

// The order matters: the empty file is made before the plug-in is described and is replaced only
// once a complete description exists.
void PluginScanner::writePluginDescriptionFile (const juce::String& key, const juce::String& identifier)
{
    const auto file = GetPluginsFolder().getChildFile (key + ".txt");
    bool placeholder = false;

    if (! IsOwnProductPlugin (identifier))
    {
        // Up to 4 characters cannot be a description, so such a file, the empty placeholder
        // included, is reported as an earlier failure.
        if (file.existsAsFile())
            Post ((file.loadFileAsString().length() <= 4 ? "Already failed: " : "Already verified: ") + key);
        else
        {
            // Marks a plug-in whose description was started: if describing it brings the scan down, the empty
            // file stays and later scans leave that plug-in alone.
            juce::FileOutputStream (file).flush();
            placeholder = true;
        }
    }

    // Keys of other formats end here, and their placeholder stays, so later scans pass over them.
    if (! key.startsWith ("VST3_"))
    {
        Post ("... Error: " + identifier + " could not be opened. Are you sure it's correctly installed?");
        return;
    }

    juce::PluginDescription description;
    juce::String problem;
    switch (Describe (identifier, description, problem))
    {
        case Outcome::aborted:
        case Outcome::describerUnavailable:
            // Not a failure of the plug-in: the next scan tries it again.
            if (placeholder && file.existsAsFile() && file.getSize() == 0)
                file.deleteFile();
            // An abort is silent. A missing helper is reported once, because describerUnavailable
            // makes Stopping true and ends the loop in run.
            if (describerUnavailable)
                Report ("Error: " + problem);
            return;

        case Outcome::failed:
            // The placeholder is left in place on purpose here: the plug-in is not tried again
            // until that file is gone.
            Report ("Error: " + key + " could not be described: " + problem);
            return;

        case Outcome::described:
            break;
    }

    Post ("Found: " + description.name);
    const auto xml = description.createXml();
    const auto text = xml != nullptr ? xml->toString() : juce::String();
    // If no text came out, the old file is kept and the plug-in counts as tried.
    if (text.isNotEmpty() && file.deleteFile())
        WriteText (file, text);
}

PluginScanner::Outcome PluginScanner::Describe (const juce::String& identifier, juce::PluginDescription& description,
                                                juce::String& problem)
{
    if (! settings.describer.existsAsFile())
    {
        describerUnavailable = true;
        problem = "the plug-in describer " + settings.describer.getFullPathName() + " is missing";
        return Outcome::describerUnavailable;
    }

    // The temporary file is removed when this object goes out of scope, whichever way the method
    // returns.
    const juce::TemporaryFile output (".xml");
    juce::ChildProcess process;
    // The arguments go to the program as they are, never through a shell.
    if (! process.start (juce::StringArray { settings.describer.getFullPathName(), identifier,
                                             output.getFile().getFullPathName() },
                         0))
    {
        describerUnavailable = true;
        problem = "the plug-in describer " + settings.describer.getFullPathName() + " could not be started";
        return Outcome::describerUnavailable;
    }

    // The unsigned difference stays right when the millisecond counter wraps: started at
    // 4294967290 and read at 10, it gives 16.
    const auto started = juce::Time::getMillisecondCounter();
    while (process.isRunning())
    {
        const bool stopping = Stopping();
        const bool late = juce::Time::getMillisecondCounter() - started
                          > (juce::uint32) juce::jmax (0, settings.describeTimeoutMilliseconds);
        if (stopping || late)
        {
            process.kill();
            process.waitForProcessToFinish (2000);
            // Stopping is checked before lateness, so a plug-in is not marked as failed when the
            // scan ends just as its time runs out.
            if (stopping)
                return Outcome::aborted;
            problem = "no answer within " + juce::String (settings.describeTimeoutMilliseconds / 1000.0, 1)
                      + " seconds";
            return Outcome::failed;
        }
        juce::Thread::sleep (20);
    }

    // A describer killed by a signal reports exit code 0, so only a complete description counts.
    const auto exitCode = process.getExitCode();
    const auto xml = ReadXmlFile (output.getFile(), MaxPluginDescriptionBytes);
    if (xml == nullptr || ! xml->hasTagName ("PLUGIN") || ! description.loadFromXml (*xml)
        || description.pluginFormatName != "VST3" || description.name.isEmpty())
    {
        problem = exitCode != 0 ? "the plug-in describer ended with code " + juce::String (exitCode)
                                : juce::String ("the plug-in describer ended without a description");
        return Outcome::failed;
    }
    // The identifier the scan used replaces whatever the helper wrote, so the stored description
    // points to the bundle that was found.
    description.fileOrIdentifier = identifier;
    return Outcome::described;
}

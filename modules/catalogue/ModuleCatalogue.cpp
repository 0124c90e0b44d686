/*
 * Assembles the module lists from fixed tables of built-in entries and from the plug-in
 * descriptions that a scanner left on disk. BuildModuleCatalogue fills a private set of lists,
 * sends the scanned plug-ins to the MIDI-effect, instrument or effect list, and then hands each
 * finished list over to the caller's set. The product name decides which note modules and scanned
 * instruments are left out. A built-in entry's name is also its fileOrIdentifier, so renaming a
 * table row changes the identifier too.
 */
#include "modules/catalogue/ModuleCatalogue.h"

#include "common/DataFolder.h"
#include "common/Utf8Text.h"
#include "state/XmlReading.h"
#include "rack_api/NetworkingSetting.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace
{
    // The descriptive name is the entry's own name.
    constexpr const char* sameAsName = "\x01";

    // A row of the note list. It yields a description with a name, an identifier and a descriptive
    // name; the other fields keep the PluginDescription defaults, unlike entries made by
    // MakeBuiltInDescription.
    struct PlainEntry
    {
        const char* name;
        const char* descriptiveName;
        // Left out of the Wexbow product.
        bool notWexbow;
    };

    // Rows are added in this order. For Wexbow, six of them remain: Chromatic, Sustainer,
    // Transposer, Whammy, Modulators and Gain.
    const PlainEntry noteModules[] = {
        { "Dynamics", "Compress or hold note pressure and swell guitar attacks", true },
        { "Legato", "Make notes connect into legato transitions", true },
        { "Chromatic", "Don't bend notes, for pianos/organs", false },
        { "Sustainer", "Infinite sustain, Piano-like sustain and freeze chords", false },
        { "Transposer", "Transpose notes in octaves, semitones and cents", false },
        { "Whammy", "Bend within a set range", false },
        { "Modulators", "General purpose modulations can be wired to almost anything", false },
        { "Gain", "", false },
        { "String Gain", "", true },
        { "Looper", "MIDI domain Looper", true },
        { "String Filter", "Process individual strings (requires TAVREL HEX)", true },
        { "Mute Open Strings", "Mute open strings (requires TAVREL HEX)", true },
        { "Auto Bassist", "Only pass through bass notes", true },
        { "Auto Melody", "Only pass through melody notes", true },
        { "Pitch Filter", "Only pass through notes within a pitch range", true },
        { "Scale Filter", "Only pass through notes within a scale", true },
        { "Strike Filter", "Only pass through notes with high strikes", true },
        { "Vibrato", sameAsName, true },
        { "Retuning", sameAsName, true },
        { "String Retuning", "Transpose notes for seperate strings (requires TAVREL HEX)", true },
        { "Chord Shifter", "Pitch shift among three chords (requires TAVREL HEX)", true },
        { "Sequencer", sameAsName, true },
        { "Arpeggiator", sameAsName, true },
        { "Shredder", sameAsName, true },
        { "XY Pad", sameAsName, true },
        { "MIDI Output", sameAsName, true },
        { "MIDI Device", sameAsName, true },
        { "Audio Device", sameAsName, true },
        { "Recorder", sameAsName, true },
        { "Backing Track", sameAsName, true },
    };

    struct Instrument
    {
        const char* name;
        // Replaces the whole category, so Brass and Sax share "QUORVANE/Orchestral" instead of
        // each having a category that ends in its own name.
        const char* group;
        // The number of output channels; the input count is set to 0 for these entries.
        int outputs;
        const char* descriptiveName;
    };

    const Instrument instruments[] = {
        { "Bow Section", "QUORVANE/Orchestral", 2,
          "One solo player or up to eight strings in unison or divisi. Choose violin, viola, cello, double bass or "
          "mixed strings." },
        { "Brass", "QUORVANE/Orchestral", 1,
          "Play tuba, cimbasso, bass and tenor trombone, French horn, flugelhorn or Bb trumpet in concert pitch, solo "
          "or in chords. Neighboring brass cover notes outside the selected range." },
        { "Sax", "QUORVANE/Orchestral", 1,
          "Baritone, tenor, alto and soprano saxophones with guitar-driven reed attacks. Play a solo line or chords in "
          "concert pitch." },
        { "Reed", "QUORVANE/Orchestral", 1,
          "Play clarinets, oboe, English horn and bassoon in concert pitch, solo or in chords. Neighboring reeds cover "
          "notes outside the selected instrument\xe2\x80\x99s range." },
        { "Organ", "QUORVANE/Keys", 2,
          "B3 tonewheels and rotary cabinet, or a Farfisa Compact Duo upper manual with tone tabs, vibrato and a "
          "brightness-controlled Multi-Tone Booster." },
        { "Veskotron", "QUORVANE/Keys", 1,
          "Polyphonic tape keyboard with synthesized flute, cello and brass. Sweep between tracks on a held chord." },
    };

    constexpr const char* mdaSynthsCredit = "Ported from the mda JX10 and DX10 synths by Paul Kellett";

    // The columns are name, manufacturer and descriptive text. They turn into juce::String
    // straight from the char pointer, without passing through Described, so sameAsName has no
    // special meaning here and the text must be plain ASCII.
    const char* const synths[][3] = {
        { "Halvek Synth", "QUORVANE", "" },
        { "MDA E-Piano", "MDA", "Ported from the mda ePiano by Paul Kellett, Maxim Digital Audio" },
        { "MDA Piano", "MDA", "Ported from the mda Piano by Paul Kellett" },
        { "JX10 AM Synth", "MDA", mdaSynthsCredit },
        { "DX10 FM Synth", "MDA", mdaSynthsCredit },
        { "Test Synth", "QUORVANE", "" },
    };

    // The columns are name and descriptive text, and the second may be sameAsName. The effects sit
    // in two tables because the Reverb entry, which is filled in by hand, goes between them.
    const char* const effectsBeforeReverb[][2] = {
        { "Halvek Amp", "Separate tracked notes and guitar transients" },
        { "Halvek Sustainer", "Sustain individual Halvek Amp audio and MIDI notes" },
        { "Halvek Synth", sameAsName },
        { "Halvek Expressor", sameAsName },
        { "Neural Amp", "Plays amp captures in the Neural Amp Modeler (.nam) format" },
        { "Cabinet", sameAsName },
    };

    const char* const effectsAfterReverb[][2] = {
        { "Delay", "Digital Delay" },
        { "Overdrive", sameAsName },
        { "Recorder", sameAsName },
        { "Backing Track", sameAsName },
    };

    // Added to its own list for any product, not just for Wexbow. Harmonics appears here but not
    // among the note modules.
    const char* const wexbowModules[][2] = {
        { "Chromatic", sameAsName },
        { "Transposer", sameAsName },
        { "Whammy", sameAsName },
        { "Harmonics", "Direct harmonic access." },
        { "Modulators", "General purpose modulations can be wired to almost anything" },
    };

    // The columns are name, category and descriptive text.
    const char* const trackers[][3] = {
        { "Tavrel 4", "Tavrel", "Polyphonic guitar pitch tracking" },
        { "Tavrel 3", "Tavrel", "Polyphonic guitar pitch tracking, third generation" },
        { "Tavrel 3 HEX", "Tavrel", "Per-string pitch tracking for hexaphonic pickups" },
        { "Bolmar 3", "Bolmar", "Polyphonic bass pitch tracking" },
        { "Ruskel 3", "Ruskel", "Cello pitch tracking" },
    };

    const char* const ownProductWords[] = { "Tavrel", "Bolmar", "Ruskel", "Pennow", "Quillet" };

    juce::String Described (const char* name, const char* descriptiveName)
    {
        // This compares pointers, not characters. It works because the tables use the sameAsName
        // constant itself; a row that spelled out the same characters in a literal of its own
        // might not be recognised.
        return juce::String::fromUTF8 (descriptiveName == sameAsName ? name : descriptiveName);
    }

    juce::int64 LocalStamp (int year)
    {
        // JUCE counts months from 0, so LocalStamp (2015) is 1 February 2015, 01:01 local time.
        // The millisecond value therefore depends on the time zone of the machine.
        return juce::Time (year, 1, 1, 1, 1, 0, 0, true).toMilliseconds();
    }

    bool IsOwnProduct (const juce::String& name)
    {
        // Compares the start of the name without regard to case, so "TAVREL 4" and "Tavrelish"
        // both match "Tavrel". A name shorter than the word yields a shorter substring and cannot
        // match.
        for (const char* word : ownProductWords)
            if (name.substring (0, (int) std::strlen (word)).equalsIgnoreCase (word))
                return true;
        return false;
    }

    // The description a scanner file holds, or false for a file to skip.
    bool ReadDescriptionFile (const juce::File& file, juce::PluginDescription& description)
    {
        const auto root = ReadXmlFile (file, MaxPluginDescriptionBytes);
        if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("PLUGIN"))
            return false;
        // loadFromXml wants the tag in upper case.
        root->setTagName ("PLUGIN");
        // False here makes the caller skip this one file and go on with the next.
        return description.loadFromXml (*root);
    }

    // The scanned plug-ins, each with its group path and the manufacturer as its descriptive name, in natural order
    // of their names.
    juce::Array<juce::PluginDescription> ReadScannedPlugins (ModuleAPI& api)
    {
        api.Log ("Reading plugins List", true);
        CatalogueList scratch;

        const juce::File folder (TextFromUtf8 (ResolveDataFolder ("Plugins")));
        // Without a plug-in folder there are simply no scanned entries, and the built-in ones are
        // still listed.
        if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
            return {};

        // Linked folders are followed, but a link back into the tree would never end.
        auto files = folder.findChildFiles (juce::File::findFiles, true, "VST3_*.txt",
                                            juce::File::FollowSymlinks::noCycles);
        // The file system lists in no fixed order; by path, the same files always give the same catalogue.
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                   { return a.getFullPathName() < b.getFullPathName(); });
        for (const auto& file : files)
        {
            juce::PluginDescription description;
            if (! ReadDescriptionFile (file, description))
                continue;

            // Backslashes become slashes so that the test for a subfolder below works the same on
            // Windows as elsewhere. For example, "Synths\VST3_Foo.txt" becomes
            // "Synths/VST3_Foo.txt" and is used as the category as it stands. A file directly in
            // the folder with manufacturer "Foo" gets "FOO/VST3_Foo.txt", or just the file name
            // when the manufacturer is empty.
            const auto relative = file.getRelativePathFrom (folder).replaceCharacter ('\\', '/');
            const auto manufacturer = description.manufacturerName.toUpperCase();
            if (relative.containsChar ('/'))
                description.category = relative;
            else
                description.category = manufacturer.isEmpty() ? relative : manufacturer + "/" + relative;

            // Drops scanned plug-ins whose names start with one of the product words. The test
            // looks at the name alone, not at the manufacturer.
            if (IsOwnProduct (description.name))
                continue;
            // Overwrites whatever descriptive name the file held.
            description.descriptiveName = manufacturer;
            scratch.addType (description);
        }

        auto found = scratch.getTypes();
        // Natural order puts "Amp 2" before "Amp 10", and case is ignored. The sort is stable, so
        // plug-ins with equal names stay in path order and the result does not vary between runs.
        std::stable_sort (found.begin(), found.end(), [] (const auto& a, const auto& b)
                          { return a.name.compareNatural (b.name, false) < 0; });
        return found;
    }
}

// Fills in the fields that built-in entries have in common: two inputs, two outputs and not an
// instrument. Both parameters are UTF-8.
juce::PluginDescription MakeBuiltInDescription (const std::string& name, const std::string& descriptiveName)
{
    juce::PluginDescription description;
    description.name = TextFromUtf8 (name);
    description.descriptiveName = TextFromUtf8 (descriptiveName);
    description.pluginFormatName = "Built-in";
    description.category = "QUORVANE/" + description.name;
    description.manufacturerName = "QUORVANE";
    description.version = "1.0";
    description.fileOrIdentifier = description.name;
    description.lastFileModTime = juce::Time (LocalStamp (2015));
    description.lastInfoUpdateTime = juce::Time (0);
    description.isInstrument = false;
    description.numInputChannels = 2;
    description.numOutputChannels = 2;
    return description;
}

// Changes the manufacturer and the file time of a standard built-in entry. The category is not
// touched, so "MDA Piano" has manufacturer "MDA" but category "QUORVANE/MDA Piano".
void AddBuiltInModule (CatalogueList& list, const juce::String& name, juce::String manufacturer,
                       juce::String descriptiveName)
{
    auto description = MakeBuiltInDescription (name.toStdString(), descriptiveName.toStdString());
    description.manufacturerName = std::move (manufacturer);
    description.lastFileModTime = juce::Time (LocalStamp (2024));
    list.addType (description);
}

void BuildModuleCatalogue (ModuleAPI& api, CatalogueLists& lists)
{
    // Everything is collected here first, so the caller's lists are not changed until the last
    // loop. Nothing is added at index 5, which therefore ends up empty.
    CatalogueLists scratch;
    auto& midiEffects = scratch[CatalogueListIndex (0)];
    auto& instrumentList = scratch[CatalogueListIndex (1)];
    auto& effects = scratch[CatalogueListIndex (2)];
    auto& noteList = scratch[CatalogueListIndex (3)];
    auto& wexbowList = scratch[CatalogueListIndex (4)];
    auto& trackerList = scratch[CatalogueListIndex (6)];
    // MIDI-effect plug-ins stay listed across builds.
    midiEffects.ReplaceTypes (lists[CatalogueListIndex (0)].getTypes());

    // Without product information the full, non-Wexbow catalogue is built.
    const auto* product = api.GetProductInfo();
    const bool wexbow = product != nullptr && product->productName == "Wexbow";

    juce::PluginDescription plain;
    // Reuses one description for each row and overwrites its three text fields before adding it,
    // so the rows can share it.
    const auto addPlain = [&plain, &noteList] (const char* name, const char* descriptiveName)
    {
        plain.name = plain.fileOrIdentifier = juce::String::fromUTF8 (name);
        plain.descriptiveName = Described (name, descriptiveName);
        noteList.addType (plain);
    };
    for (const auto& entry : noteModules)
        if (! (wexbow && entry.notWexbow))
            addPlain (entry.name, entry.descriptiveName);
    plain = {};
    addPlain ("Poly Tuner", sameAsName);
    // The networking setting is not consulted for Wexbow, which goes without this entry either
    // way.
    if (! wexbow && NetworkingEnabled (api))
        addPlain ("Quillet", sameAsName);

    for (const auto& instrument : instruments)
    {
        auto description = MakeBuiltInDescription (instrument.name, instrument.descriptiveName);
        description.category = instrument.group;
        description.isInstrument = true;
        description.numInputChannels = 0;
        description.numOutputChannels = instrument.outputs;
        instrumentList.addType (description);
    }
    // Unlike the instruments above, these keep the defaults of MakeBuiltInDescription, including
    // isInstrument false and two inputs. They are in this list because they are added to it, not
    // because of the flag.
    for (const auto& synth : synths)
        AddBuiltInModule (instrumentList, synth[0], synth[1], synth[2]);

    for (const auto& effect : effectsBeforeReverb)
        effects.addType (MakeBuiltInDescription (effect[0], Described (effect[0], effect[1]).toStdString()));
    for (const auto& module : wexbowModules)
        AddBuiltInModule (wexbowList, module[0], "Quorvane", Described (module[0], module[1]));

    // Built by hand because its format name is "Reverb" rather than "Built-in". Code that tells
    // built-in entries by their format name has to allow for this one.
    juce::PluginDescription reverb;
    reverb.name = reverb.descriptiveName = reverb.pluginFormatName = reverb.fileOrIdentifier = "Reverb";
    reverb.category = "QUORVANE/Reverb";
    reverb.manufacturerName = "QUORVANE";
    reverb.version = "1.0";
    reverb.lastFileModTime = juce::Time (LocalStamp (2016));
    reverb.isInstrument = false;
    reverb.numInputChannels = reverb.numOutputChannels = 2;
    effects.addType (reverb);
    for (const auto& effect : effectsAfterReverb)
        effects.addType (MakeBuiltInDescription (effect[0], Described (effect[0], effect[1]).toStdString()));

    // A failure while reading the scanned plug-ins is logged and ends there. The built-in entries
    // collected so far and the trackers below are still published.
    try
    {
        for (const auto& description : ReadScannedPlugins (api))
        {
            // This test comes first, so a plug-in whose identifier contains "MidiEffect" goes to
            // the MIDI list even when it is flagged as an instrument. The match is case-sensitive.
            if (description.fileOrIdentifier.contains ("MidiEffect"))
                midiEffects.addType (description);
            else if (description.isInstrument)
            {
                // For Wexbow a scanned instrument is dropped; the nested test keeps it from
                // falling through to the effects.
                if (! wexbow)
                    instrumentList.addType (description);
            }
            else
                effects.addType (description);
        }
    }
    catch (const std::exception& failure)
    {
        api.Log ("Error while building list of plugins!", true);
        api.Log (failure.what(), true);
    }

    juce::PluginDescription tracker;
    tracker.pluginFormatName = "Built-in";
    tracker.manufacturerName = "QUORVANE";
    for (const auto& row : trackers)
    {
        tracker.name = tracker.fileOrIdentifier = row[0];
        tracker.category = row[1];
        tracker.descriptiveName = row[2];
        trackerList.addType (tracker);
    }

    // The lists are replaced one after another, so a reader that looks at several of them during
    // this loop can see new content in one and old content in the next.
    for (size_t i = 0; i < lists.size(); ++i)
        lists[i].ReplaceTypes (scratch[i].getTypes());
}

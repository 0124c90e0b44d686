/*
 * Turns the path of a sample bank into groups of regions, with LoadSampleBank choosing a reader by
 * the file's extension. Spectral archives and sliced FLAC files become a single group built here
 * from their entries or slices; the other formats are handed to their own parsers. Success travels
 * in the returned bool, and error texts are appended to the caller's list. ReadBankGroupNames and
 * SampleBankFilesExist read into a bank of their own and hand back only names or a yes or no. The
 * functions share no state, so they may be called in any order.
 */
#include "modules/media/SampleBank.h"

#include "common/Utf8Text.h"
#include "modules/media/EXSInstrument.h"
#include "modules/media/OpenAudioFileReader.h"
#include "modules/media/SFZBank.h"
#include "modules/media/SampleBankText.h"
#include "state/FileLoading.h"
#include "state/ResourceConfinement.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <climits>
#include <memory>

namespace
{
    // One note a slice: the first slice sounds at key 27, and of each slice the first 132300 frames are played.
    constexpr int64_t sliceFrames = 169003;
    constexpr int32_t playedFrames = 132300;
    constexpr int32_t firstSliceKey = 27;

    // The leading decimal integer of an archive entry's name; 0 without one.
    int32_t LeadingKey (const std::string& name)
    {
        // Reading stops once the key reaches 1000000, so at most 9999999 comes out and the cast to
        // 32 bits cannot overflow. "060_soft" gives 60; "C4" starts with no digit and gives 0.
        int64_t key = 0;
        for (size_t i = 0; i < name.size() && name[i] >= '0' && name[i] <= '9' && key < 1000000; ++i)
            key = key * 10 + (name[i] - '0');
        return (int32_t) key;
    }

    // The group is added before anything is checked, so a false result leaves an empty group in
    // the bank. A missing or unopenable archive returns false without an error text: callers must
    // go by the result, not by whether errors is empty.
    bool ReadSpectralArchive (const juce::File& file, const std::string& path, const std::string& name,
                              SampleBank& bank, std::vector<std::string>& errors)
    {
        bank.push_back ({ name, {} });
        if (file == juce::File() || ! file.existsAsFile())
            return false;
        const std::unique_ptr<FileTree> archive (OpenFileTree (file.getFullPathName().toRawUTF8(), true, false));
        if (archive == nullptr)
            return false;
        std::vector<std::string> entries;
        archive->ListFiles (entries, false, {});
        // Each entry is a region of the archive's one group.
        if (entries.size() > (size_t) mostChosenRegions)
        {
            errors.push_back (FileRefusal (path, "a spectral archive holds at most " + std::to_string (mostChosenRegions)
                                                     + " entries, as many regions as a layer can choose among"));
            return false;
        }
        for (const auto& entry : entries)
        {
            SamplerLibraryEntry region;
            // The region points at the archive itself, not at the entry, so the root key is what
            // tells the regions of one archive apart.
            region.samplePath = file.getFullPathName().toStdString();
            region.rootKey = LeadingKey (entry);
            region.sampleRate = 44100.0f;
            bank.back().regions.push_back (std::move (region));
        }
        return true;
    }

    // Cuts one long recording into equal slices, each a region on the next key up. Without a
    // format manager it fails just as it does for an unreadable file, and as with the archive the
    // empty group stays in the bank on failure.
    bool ReadSlicedFlac (const juce::File& file, const std::string& path, const std::string& name, SampleBank& bank,
                         std::vector<std::string>& errors, juce::AudioFormatManager* formats)
    {
        bank.push_back ({ name, {} });
        const std::unique_ptr<juce::AudioFormatReader> reader (
            formats != nullptr && file != juce::File() ? OpenAudioFileReader (*formats, path) : nullptr);
        if (reader == nullptr)
        {
            errors.push_back (path + " could not be read.");
            return false;
        }
        const int64_t length = reader->lengthInSamples;
        // Only a whole number of slices is accepted, since a remainder would mean the slice grid
        // does not fit the file. An empty file has to be caught by the first test, because 0 %
        // sliceFrames is 0.
        if (length < sliceFrames || length % sliceFrames != 0)
        {
            errors.push_back (path + " is invalid.");
            return false;
        }
        // A region counts its frames into the file in 32 bits: a slice beyond that could not be played where it lies.
        constexpr int64_t mostSlices = (INT32_MAX - playedFrames) / sliceFrames + 1;
        // (2147483647 - 132300) / 169003 + 1 gives 12706 slices. The last one starts at frame
        // 2147183115 and ends at 2147315415; one more would still start within 32 bits but end
        // beyond them, at 2147484418.
        if (length / sliceFrames > mostSlices)
        {
            errors.push_back (FileRefusal (path, "a sliced FLAC file holds at most " + std::to_string (mostSlices)
                                                     + " slices, as far into it as a region counts its frames"));
            return false;
        }
        // A file of 338006 frames gives two regions: key 27 from frame 0 to 132300, and key 28
        // from 169003 to 301303. The bound above is what makes the narrowing casts below lossless.
        for (int64_t slice = 0; slice < length / sliceFrames; ++slice)
        {
            SamplerLibraryEntry region;
            region.samplePath = path;
            region.rootKey = firstSliceKey + (int32_t) slice;
            region.startFrame = (int32_t) (sliceFrames * slice);
            region.endFrame = region.startFrame + playedFrames;
            region.sampleRate = (float) reader->sampleRate;
            bank.back().regions.push_back (std::move (region));
        }
        return true;
    }
}

// The number comes from the constant that the archive reader tests, so the wording follows when
// the limit changes.
std::string GroupBoundRule (const std::string& groupKind, const std::string& regions)
{
    return groupKind + " holds at most " + std::to_string (mostChosenRegions) + " " + regions
           + ", as many as a layer can choose among";
}

// States the limit on the regions of all groups together, which is a separate constant from the
// one for a single group.
std::string BankBoundRule (const std::string& bankKind, const std::string& regions)
{
    return bankKind + " holds at most " + std::to_string (mostBankRegions) + " " + regions + " in all";
}

// Gives an empty string for a path that is not absolute; ResolveBankPath then returns relative
// sample paths unchanged.
std::string BankFolder (const std::string& bankPath)
{
    const auto text = TextFromUtf8 (bankPath);
    return juce::File::isAbsolutePath (text) ? juce::File (text).getParentDirectory().getFullPathName().toStdString() : std::string();
}

// With the folder "/banks/piano", "../shared/a.wav" becomes "/banks/shared/a.wav". Empty paths and
// those starting with "/" come back untouched, and "~" is resolved without the bank folder.
std::string ResolveBankPath (const std::string& bankFolder, const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    const auto text = TextFromUtf8 (path);
    juce::File resolved;
    if (path[0] == '~')
        resolved = juce::File (text);
    else if (juce::File::isAbsolutePath (bankFolder))
        resolved = juce::File (bankFolder).getChildFile (text);
    else
        return path;
    // juce::File drops a trailing slash, so it is put back: "samples/" must still read as a folder
    // prefix to whoever appends a file name.
    return resolved.getFullPathName().toStdString() + (path.back() == '/' ? "/" : "");
}

// Readers add to the bank without clearing it, and some have added a group by the time they fail,
// so pass an empty bank and discard it on false.
bool LoadSampleBank (const std::string& path, SampleBank& bank, std::vector<std::string>& errors,
                     juce::AudioFormatManager* formats)
{
    const auto text = TextFromUtf8 (path);
    const auto fileName = text.fromLastOccurrenceOf ("/", false, false);
    // Without a dot, fromLastOccurrenceOf returns the whole text, so a file named just "sfz" would
    // pass for an SFZ bank if this flag were not tested. "Grand.v2.SFZ" gives the extension "sfz"
    // and the name "Grand.v2".
    const bool hasExtension = fileName.containsChar ('.');
    const auto extension = fileName.fromLastOccurrenceOf (".", false, false).toLowerCase();
    const auto name = fileName.upToLastOccurrenceOf (".", false, false).toStdString();
    // juce::File expects an absolute path, so any other path becomes the empty File, which the
    // branches below test for before reading from disk.
    const juce::File file = juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();

    if (hasExtension && extension == "specarchive")
        return ReadSpectralArchive (file, path, name, bank, errors);
    if (hasExtension && extension == "flac")
        return ReadSlicedFlac (file, path, name, bank, errors, formats);
    if (hasExtension && extension == "opensampler")
    {
        // Built-in text wins over a file at the same path; the disk is read only when there is
        // none.
        std::string bankText = BuiltInSampleBankText (path);
        if (bankText.empty() && file != juce::File())
            if (juce::MemoryBlock contents; file.existsAsFile() && ReadWholeFile (file, contents))
                bankText.assign (static_cast<const char*> (contents.getData()), contents.getSize());
        return ReadSampleBankText (bankText, path, bank, errors);
    }
    if (hasExtension && extension == "exs")
    {
        std::string refusal;
        const bool read = ReadEXSInstrument (path, bank, &refusal);
        // The text is passed on whatever the reader returned, so the result and the error list are
        // reported independently.
        if (! refusal.empty())
            errors.push_back (std::move (refusal));
        return read;
    }
    if (hasExtension && extension == "sfz")
    {
        if (auto refusal = ParseSFZ (path, bank); ! refusal.empty())
        {
            errors.push_back (std::move (refusal));
            return false;
        }
        return true;
    }
    errors.push_back ("No parser for sample format");
    return false;
}

// Any path not ending in ".exs" is parsed as SFZ, whatever its extension. Names are appended only
// after the whole bank was read, so a failure leaves the caller's list as it was.
bool ReadBankGroupNames (const std::string& path, std::vector<std::string>& names)
{
    SampleBank bank;
    if (TextFromUtf8 (path).endsWithIgnoreCase (".exs"))
    {
        if (! ReadEXSInstrument (path, bank))
            return false;
    }
    else if (! ParseSFZ (path, bank).empty())
        return false;
    for (const auto& group : bank)
        names.push_back (group.name);
    return true;
}

// Checks that the sample files are there without opening them as audio. One empty, relative or
// missing sample path makes the answer false, while a bank that loads but has no regions gives
// true.
bool SampleBankFilesExist (const std::string& path)
{
    SampleBank bank;
    std::vector<std::string> errors;
    if (! LoadSampleBank (path, bank, errors, nullptr))
        return false;
    for (const auto& group : bank)
        for (const auto& region : group.regions)
            if (region.samplePath.empty() || ! juce::File::isAbsolutePath (region.samplePath)
                || ! juce::File (region.samplePath).existsAsFile())
                return false;
    return true;
}

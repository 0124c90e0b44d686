/*
 * Walks the chunks of an EXS file once, gathering zones, group names and samples, then joins them
 * by index into sampler groups. The path overload reads the file and hands its bytes to the other
 * overload, which does the parsing. Zones refer to groups and samples by their order in the file
 * and may precede them, so the joining waits until the walk is over. The bank is touched only
 * after that, which is why a refusal leaves it as it was.
 */
#include "modules/media/EXSInstrument.h"

#include "common/Utf8Text.h"
#include "state/FileLoading.h"
#include "state/ResourceConfinement.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>

namespace
{
    // Counted from a chunk's start. The offsets in the parser include this header, while a chunk's
    // declared size leaves it out.
    constexpr int64_t chunkHeaderBytes = 84;
    constexpr int32_t largeBodyFlag = 32768;

    // The file's bytes with its byte order; whatever lies beyond the end reads as 0 or as an empty text.
    struct EXSBytes
    {
        const uint8_t* data;
        int64_t size;
        bool bigEndian;

        uint32_t U32 (int64_t at) const
        {
            if (at < 0 || at + 4 > size)
                return 0;
            const uint8_t* p = data + at;
            return bigEndian ? ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3]
                             : ((uint32_t) p[3] << 24) | ((uint32_t) p[2] << 16) | ((uint32_t) p[1] << 8) | p[0];
        }
        int32_t I32 (int64_t at) const { return (int32_t) U32 (at); }
        // Sign-extended, so a byte of 0xff reads as -1.
        int32_t I8 (int64_t at) const { return at >= 0 && at < size ? (int32_t) (int8_t) data[at] : 0; }

        // A fixed field: up to its first NUL, each byte one ISO 8859-1 character, trailing white space removed.
        std::string Text (int64_t at, int64_t length) const
        {
            if (at < 0 || at + length > size)
                return {};
            const auto* begin = reinterpret_cast<const char*> (data + at);
            const auto* end = static_cast<const char*> (std::memchr (begin, 0, (size_t) length));
            juce::String text;
            // The cast through uint8_t keeps bytes above 127 from turning negative: 0xe9 becomes
            // the character U+00E9, which toStdString then writes as two UTF-8 bytes.
            for (const char* c = begin; c != (end != nullptr ? end : begin + length); ++c)
                text += (juce::juce_wchar) (uint8_t) *c;
            return text.trimEnd().toStdString();
        }
    };

    // One zone as read from its chunk. It is filled by position, so the order of the fields must
    // match the push_back in the parser.
    struct Zone
    {
        int32_t rootKey, lowVelocity, highVelocity, startFrame, endFrame, loopStart, loopEnd;
        bool loopOn;
        int32_t group, sample;
    };

    struct Sample
    {
        std::string folder;
        std::string fileName;
    };

    // The file named in a folder that no longer exists is looked for where that folder moved to.
    void RepairFolder (Sample& sample, const std::string& bankFolder)
    {
        // juce::File expects an absolute path, so the folder is tested on disk only when it
        // resolves to one. In every other case the text is replaced without checking that the new
        // folder exists; a folder without that text keeps its path.
        if (const auto folderPath = ResolveBankPath (bankFolder, sample.folder); juce::File::isAbsolutePath (folderPath))
        {
            const juce::File folder (folderPath);
            if (folder.exists() && folder.getChildFile (sample.fileName).existsAsFile())
                return;
        }
        sample.folder = TextFromUtf8 (sample.folder)
                            .replace ("/Library/GarageBand/", "/Library/Application Support/GarageBand/")
                            .toStdString();
    }
}

bool ReadEXSInstrument (const uint8_t* data, int64_t size, const std::string& bankFolder, SampleBank& bank,
                        std::string* problem)
{
    const auto refuse = [problem] (std::string rule)
    {
        if (problem != nullptr)
            *problem = std::move (rule);
        return false;
    };
    // The signature takes bytes 16 to 19. Null data or fewer than 20 bytes leave it empty, which
    // is refused below.
    const std::string signature = data != nullptr && size >= 20 ? std::string (reinterpret_cast<const char*> (data + 16), 4) : "";
    EXSBytes bytes { data, size, true };
    if (signature == "TBOS" || signature == "JBOS")
        bytes.bigEndian = false;
    else if (signature != "SOBT" && signature != "SOBJ")
        return refuse ("an EXS instrument begins with the signature SOBT, SOBJ, TBOS or JBOS");

    // The size field of the first chunk decides for the whole file. When it exceeds 32768, that
    // amount is taken off each size above it: 33104 stands for a body of 336 bytes.
    const bool largeBodies = bytes.I32 (4) > largeBodyFlag;
    std::vector<Zone> zones;
    // Zones of each group index, counted as they are read.
    std::unordered_map<int32_t, int32_t> zonesOfGroup;
    std::vector<std::string> groups;
    std::vector<Sample> samples;
    // At least one byte must follow the header, so a bare header at the very end is not read.
    for (int64_t start = 0; start + chunkHeaderBytes < size;)
    {
        const int32_t declared = bytes.I32 (start + 4);
        const int64_t body = largeBodies && declared > largeBodyFlag ? declared - largeBodyFlag : declared;
        // The low four bits of the word's top byte. In a big-endian file that is the chunk's first
        // byte, in a little-endian one its fourth.
        const uint32_t type = (bytes.U32 (start) >> 24) & 0x0f;
        const auto where = [start, body] { return "; the one at byte " + std::to_string (start) + " holds " + std::to_string (body); };
        // A chunk may claim more than the file holds, as the last one of a file cut short does; only the fields read
        // from it must lie within the file.
        const auto fieldsHeld = [&] (int64_t fieldsEnd)
        {
            // fieldsEnd is counted from the chunk's start, header included.
            if (start + fieldsEnd <= size)
                return true;
            return refuse ("an EXS chunk holds the fields it is read for within the file, and the one at byte "
                           + std::to_string (start) + " ends after " + std::to_string (size - start) + " of the "
                           + std::to_string (fieldsEnd) + " bytes they take");
        };
        if (type == 1)
        {
            if (body < 104)
                return refuse ("an EXS zone chunk holds at least 104 bytes" + where());
            // The last field read is the four-byte sample index at 176, so the fields end at 180.
            if (! fieldsHeld (180))
                return false;
            const int32_t group = bytes.I32 (start + 172);
            // Zones are counted under whatever index they name, even a negative one or one with no
            // group chunk, hence a map and not an array. Refusing before the push_back keeps the
            // vector within its bound.
            if (++zonesOfGroup[group] > mostChosenRegions)
                return refuse (GroupBoundRule ("an EXS group", "zones"));
            if (zones.size() >= (size_t) mostBankRegions)
                return refuse (BankBoundRule ("an EXS instrument", "zones"));
            zones.push_back ({ bytes.I8 (start + 85), bytes.I8 (start + 93), bytes.I8 (start + 94),
                               bytes.I32 (start + 96), bytes.I32 (start + 100), bytes.I32 (start + 104),
                               bytes.I32 (start + 108), (bytes.I8 (start + 117) & 1) != 0, group,
                               bytes.I32 (start + 176) });
        }
        else if (type == 2)
            groups.push_back (bytes.Text (start + 20, 64));
        else if (type == 3)
        {
            if (body != 336 && body != 592 && body != 600)
                return refuse ("an EXS sample chunk holds 336, 592 or 600 bytes" + where());
            // The short form ends after the folder, 164 + 256 = 420, and takes the file name from
            // the header. The longer forms hold a file name of 256 bytes at 420, which ends at
            // 676.
            if (! fieldsHeld (body == 336 ? 420 : 676))
                return false;
            Sample sample { bytes.Text (start + 164, 256),
                            body == 336 ? bytes.Text (start + 20, 64) : bytes.Text (start + 420, 256) };
            RepairFolder (sample, bankFolder);
            samples.push_back (std::move (sample));
        }

        // A chunk that points back is no chunk of a real instrument; one that ends beyond the file is its last.
        const int64_t next = start + chunkHeaderBytes + body;
        // A body of -84 would give next == start and loop forever. Past this test start grows by
        // at least one byte, so the walk ends.
        if (next <= start)
            return refuse ("an EXS chunk ends after its start" + where());
        start = next;
    }

    // Each zone goes to the group it names, in one pass; a zone naming no group chunk belongs to none.
    std::vector<SamplerLibraryGroup> read (groups.size());
    for (size_t g = 0; g < groups.size(); ++g)
    {
        read[g].name = groups[g];
        // The counts from the walk size each vector once, so no regions are moved while it fills.
        if (const auto counted = zonesOfGroup.find ((int32_t) g); counted != zonesOfGroup.end())
            read[g].regions.reserve ((size_t) counted->second);
    }
    for (const Zone& zone : zones)
    {
        if (zone.group < 0 || zone.group >= (int32_t) read.size())
            continue;
        // A zone whose sample index fits no sample chunk still becomes a region, with its path
        // resolved from an empty folder and file name.
        const bool known = zone.sample >= 0 && zone.sample < (int32_t) samples.size();
        const Sample sample = known ? samples[(size_t) zone.sample] : Sample {};
        SamplerLibraryEntry region;
        region.samplePath = ResolveBankPath (bankFolder, sample.folder + "/" + sample.fileName);
        region.rootKey = zone.rootKey;
        region.lowVelocity = zone.lowVelocity;
        region.highVelocity = zone.highVelocity;
        region.startFrame = zone.startFrame;
        region.endFrame = zone.endFrame;
        // Without the loop bit the region keeps the loop defaults of SamplerLibraryEntry. With it
        // the loop may not run past the zone: a loop end of 5000 in a zone ending at 4800 becomes
        // 4800.
        if (zone.loopOn)
        {
            region.loopStart = zone.loopStart;
            region.loopEnd = std::min (zone.loopEnd, zone.endFrame);
        }
        read[(size_t) zone.group].regions.push_back (std::move (region));
    }
    bank.insert (bank.end(), std::make_move_iterator (read.begin()), std::make_move_iterator (read.end()));
    return true;
}

bool ReadEXSInstrument (const std::string& path, SampleBank& bank, std::string* problem)
{
    if (path.empty() || ! juce::File::isAbsolutePath (path))
        return false;
    const juce::File file (path);
    juce::MemoryBlock contents;
    if (! file.existsAsFile() || ! ReadWholeFile (file, contents))
        return false;
    // The inner call gives the rule alone; FileRefusal adds the path to it below.
    std::string rule;
    if (ReadEXSInstrument (static_cast<const uint8_t*> (contents.getData()), (int64_t) contents.getSize(),
                           file.getParentDirectory().getFullPathName().toStdString(), bank, &rule))
        return true;
    if (problem != nullptr)
        *problem = FileRefusal (path, rule);
    return false;
}

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace juce { class AudioFormatManager; }

// One region of a sample bank: one stretch of one audio file, the key it was recorded at, the velocities it answers
// to and its loop. In a bank the buffers stay empty; a sampler layer fills them when it takes the group.
struct SamplerLibraryEntry
{
    // Absolute: readers resolve a relative path against the bank file's folder.
    std::string samplePath;
    // Regions are only kept when it is 1 or more.
    int32_t rootKey = 0;
    int32_t startFrame = 0;
    // The frame after the last; 0 means up to the end of the file.
    int32_t endFrame = 0;
    int32_t lowVelocity = 0;
    int32_t highVelocity = 0;
    // Both 0: the bank gives no loop. The end is exclusive.
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    std::vector<float> leftSamples;
    // Empty for mono audio.
    std::vector<float> rightSamples;
    // 0 marks a region whose audio is unusable.
    float sampleRate = 0.0f;
    // RMS × 200 of the loaded audio, set when a layer is built.
    float level = 1.0f;
};

// One named group of regions, in file order; the sampler module knows it as its Group.
struct SamplerLibraryGroup
{
    std::string name;
    std::vector<SamplerLibraryEntry> regions;
};

// The groups of one or more bank files, in file order; a sampler layer refers to a group by its index.
using SampleBank = std::vector<SamplerLibraryGroup>;

// For each note a layer plays the one region that the note's key and velocity choose, so no layer can choose among
// more regions than this. A bank file whose group claims more is refused as it is read, before a region is made for
// each claim.
constexpr int32_t mostChosenRegions = 128 * 128;
// A bank may hold many groups, and every region of every group is kept whether it is played or not: a bank file of
// more regions in all is refused as it is read.
constexpr int32_t mostBankRegions = 16 * mostChosenRegions;

// The rules a bank file breaks with too many regions, as its reader words them: groupKind (as "an SFZ group") holds
// at most mostChosenRegions of what it holds (as "regions"), and bankKind at most mostBankRegions.
std::string GroupBoundRule (const std::string& groupKind, const std::string& regions);
std::string BankBoundRule (const std::string& bankKind, const std::string& regions);

// Appends the groups of the bank file to bank, by its extension (any case): ".specarchive", ".flac", ".opensampler"
// (or one of the built-in bank texts), ".exs" or ".sfz". Problems are appended to errors as texts. formats opens
// ".flac" files; without it they cannot be read. True when the file was read.
bool LoadSampleBank (const std::string& path, SampleBank& bank, std::vector<std::string>& errors,
                     juce::AudioFormatManager* formats);

// The group names of an EXS instrument or an SFZ bank, in the bank's order, as the module browser lists them; false
// when an EXS file cannot be read or an SFZ bank is refused.
bool ReadBankGroupNames (const std::string& path, std::vector<std::string>& names);

// Whether the bank loads and every sample file it names exists (a bank without regions passes).
bool SampleBankFilesExist (const std::string& path);

// The folder of a bank file named by its full path, against which the paths it gives are resolved; empty for a path
// that is not a full one.
std::string BankFolder (const std::string& bankPath);

// A path the bank gives, made absolute against the bank file's folder: "~" stands for the home folder and ".."
// segments are resolved. An empty or absolute path stays as it is; a trailing "/" is kept.
std::string ResolveBankPath (const std::string& bankFolder, const std::string& path);

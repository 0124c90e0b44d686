#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// Command line of the offline host.
struct OfflineHostOptions
{
    std::string pluginPath;
    std::string inputPath;
    std::string outputPath;
    std::string midiOutputPath;
    std::string notesPath;
    std::string saveStatePath;
    std::string loadStatePath;
    std::string patchPath;
    int blockSize = 512;
    // --blocks: the blocks' lengths in turn, the last repeating to the end; blockSize is then the longest.
    std::vector<int> blockLengths;
    // Frames of silence played before the input with the transport stopped.
    int preRoll = 0;
    // Beats a minute of a playing host transport; 0 for none.
    double tempo = 0.0;
    std::map<int, float> parameters; // "Patch Bay" number to normalised value
    // --help or -h: the usage and nothing else.
    bool help = false;

    // Answers the options, or an error text in `error` when the command line is not usable.
    static std::optional<OfflineHostOptions> Parse (const std::vector<std::string>& arguments, std::string& error);
    static const char* Usage();
};

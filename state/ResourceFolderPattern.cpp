/*
 * Looks up a resource folder's name in a fixed table and returns the file patterns that belong to
 * it, joined by semicolons where there are several, as for "tunings".
 */
#include "state/ResourceFolderPattern.h"

#include <array>
#include <utility>

std::string ResourceFolderPattern (const std::string& folderName)
{
    static const std::array<std::pair<const char*, const char*>, 8> patterns { {
        { "reverbs", "*.wav" },
        { "cabinets", "*.wav" },
        { "tunings", "*.scl;*.kbm" },
        { "backingtracks", "*.mp3;*.wav" },
        { "neuralampmodels", "*.nam" },
        { "neuralinstruments", "*.wxcvae" },
        { "samplebanks", "*.sfz" },
        { "patches", "*.patch" },
    } };

    for (const auto& [name, pattern] : patterns)
        if (folderName == name)
            return pattern;
    return {};
}

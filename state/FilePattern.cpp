/*
 * Decides by name alone which files a pattern admits, and runs a folder search through that same
 * test so both agree.
 */
#include "state/FilePattern.h"

bool MatchesFilePattern (const juce::String& fileName, const juce::String& pattern)
{
    juce::StringArray alternatives;
    alternatives.addTokens (pattern, ";,", "\"'");
    alternatives.trim();
    alternatives.removeEmptyStrings();
    // A pattern of separators alone, such as " ; ", leaves no alternatives and so matches every
    // name, like an empty one.
    if (alternatives.isEmpty())
        return true;

    for (const auto& alternative : alternatives)
        if (fileName.matchesWildcard (alternative, true))
            return true;
    return false;
}

juce::Array<juce::File> FindMatchingFiles (const juce::File& folder, int whatToLookFor, bool recursive,
                                           const juce::String& pattern, juce::File::FollowSymlinks followSymlinks)
{
    juce::Array<juce::File> matches;
    if (! folder.isDirectory())
        return matches;

    // The search takes "*" because the alternatives are tested here, on the bare name without its
    // folder.
    for (const auto& file : folder.findChildFiles (whatToLookFor, recursive, "*", followSymlinks))
        if (MatchesFilePattern (file.getFileName(), pattern))
            matches.add (file);
    return matches;
}

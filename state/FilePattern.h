#pragma once

#include <juce_core/juce_core.h>

// Whether a file name matches a wildcard pattern: "*" any run, "?" one character, alternatives separated by ";" or
// ",", case ignored. An empty pattern matches every name.
bool MatchesFilePattern (const juce::String& fileName, const juce::String& pattern);

// The files and/or folders (juce::File::TypesOfFileToFind) below folder whose names match the pattern, in the order
// of the search. Folders that do not match are still searched when recursive.
juce::Array<juce::File> FindMatchingFiles (const juce::File& folder, int whatToLookFor, bool recursive,
                                           const juce::String& pattern, juce::File::FollowSymlinks followSymlinks);

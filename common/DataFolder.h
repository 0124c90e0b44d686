#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Where the data folder is: $QUORVANE_DATA_DIR when set (relative to the working folder unless absolute), else $XDG_DATA_HOME/Quorvane (an absolute XDG_DATA_HOME
// only), else ~/.local/share/Quorvane. Reads the environment on every call; ResolveDataFolder keeps the first answer.
juce::File FindDataFolder();

// The data folder's full path for an empty sub-path. Otherwise the full path of data folder/sub-path, created as a
// folder (with its parents) when nothing exists there. The data folder is found and created on the first call and
// never changes afterwards.
std::string ResolveDataFolder (const std::string& subPath);

// ResolveDataFolder as a juce::File; like it, creates a missing sub-path as a folder. Callers that want a file pass an
// empty sub-path and join the file name themselves.
juce::File DataFolderFile (const char* subPath);

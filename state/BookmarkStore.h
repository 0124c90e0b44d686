#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Bookmarks keep the user's own resource folders across launches. The store lives in the data folder under
// "Bookmarks/<product>/<host wrapper>/<resource name>"; each bookmark file holds one absolute path in UTF-8 on one line.

// The name of a plug-in wrapper type (juce::AudioProcessor::WrapperType, 0 to 8); empty for any other index.
std::string HostWrapperName (int wrapperType);

// The bookmark folder of a product and wrapper, created when missing; with a name, the path of that name's bookmark
// file inside it (only the folder is created). Empty for a name that is not one plain file name.
std::string MakeBookmarkPath (const juce::String& productName, const juce::String& wrapperName, const juce::String& name);

// The bookmark file of a resource name inside a bookmark folder (an absolute path); juce::File() when the name is
// not one plain file name.
juce::File BookmarkFileIn (const std::string& bookmarkFolder, const std::string& name);

// Whether a file lies inside the data folder's bookmark store.
bool IsInBookmarkStore (const juce::File& file);

// The absolute path a bookmark file holds; empty when it is missing, unreadable or holds no absolute path.
juce::String ReadBookmark (const juce::File& bookmarkFile);

// Replaces a bookmark file with the path (atomically). False when the path is not absolute or the write fails.
bool WriteBookmark (const juce::File& bookmarkFile, const juce::String& path);

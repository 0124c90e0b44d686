#pragma once

#include <string>

// The file pattern of a resource folder name ("reverbs" → "*.wav"); exact, case-sensitive match of the whole name,
// and an empty pattern for any other name.
std::string ResourceFolderPattern (const std::string& folderName);

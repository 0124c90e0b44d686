#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// The one form of every refusal of a file: "Refused " + the file as it was named + ": " + the rule that refuses it + ".".
std::string FileRefusal (const std::string& path, const std::string& rule);
// Whether a problem's text is such a refusal, which says all it needs itself.
bool IsFileRefusal (const std::string& text);

// The whole contents of a regular file of at most MaxFileBytes. Anything else (a pipe, a device, a socket) is refused
// by its type and never opened for reading, and whatever was opened is looked at again, so a file swapped for a pipe
// meanwhile is not waited on either. With a folder given, the file must lie inside it once links are followed (a
// patch's folder lends only its own files, not what a link in it leads to). Empty on success, else the refusal or
// "Could not load file: " + the path.
std::string ReadFileInsideFolder (const juce::File& file, const juce::File& folder, juce::MemoryBlock& contents);

// The folders whose files a patch from elsewhere (a repository, an archive from another place, a host state that
// this data folder did not save) may name: the resource folders and the patch's own folder. Every road from a saved
// path to a file read asks Refusal first.
class ResourceConfinement
{
public:
    explicit ResourceConfinement (const std::vector<std::string>& allowedFolders);

    // Empty when the path lies inside an allowed folder once "~", "." and ".." are resolved and links are followed;
    // otherwise the refusal (FileRefusal) that names the path. A name that is no full path is refused too: it would be
    // read from wherever the process happens to run.
    std::string Refusal (const std::string& path) const;

    const std::vector<std::string>& GetFolders() const { return folders; }

private:
    std::vector<std::string> folders;
};

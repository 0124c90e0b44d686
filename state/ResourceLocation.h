#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

// A folder that holds one kind of resource (patches, reverbs, ...), chosen by the user and remembered through the
// bookmark store, that can be listed while it is in use.
class ResourceLocation
{
public:
    virtual ~ResourceLocation() = default;

    // The folder's full path; empty when none is known.
    virtual std::string GetPath() const = 0;
    // Appends the full path of every file below the folder that matches the pattern (an empty pattern means the
    // location's default, ResourceFolderPattern of its name), in the order of the search. Links are not followed.
    virtual void FindFiles (std::vector<std::string>& out, const std::string& pattern, bool recursive) const = 0;
    // Removes the stored bookmark; the location keeps its path.
    virtual void Forget() = 0;
};

// A location backed by a plain-path bookmark file. A bookmark whose folder no longer exists is stale and gives no path.
class JuceResourceLocation : public ResourceLocation
{
public:
    JuceResourceLocation (std::string resourceName, juce::File bookmark, std::string folderPath);

    std::string GetPath() const override { return path; }
    void FindFiles (std::vector<std::string>& out, const std::string& pattern, bool recursive) const override;
    void Forget() override;

private:
    std::string name;
    juce::File bookmarkFile;
    std::string path;
};

// The location of a resource name from the bookmark folder (MakeBookmarkPath with an empty name). Never null: without
// a usable bookmark the path is empty, except for "patches", which falls back to defaultPatchesFolder.
std::unique_ptr<ResourceLocation> CreateResourceLocation (const std::string& bookmarkFolder, const std::string& name,
                                                          const std::string& defaultPatchesFolder);

// Stores the chosen folder as the bookmark of a resource name; true when the bookmark was written. The folder must
// exist and the name must be one plain file name.
bool SaveResourceLocation (const std::string& bookmarkFolder, const std::string& name, const juce::File& folder);

// The name prefix of the folders the repository installer works in inside the patches folder.
inline constexpr const char* RepositoryWorkFolderPrefix = ".ryn3-repository-";

// Appends the full paths of the files below the location that match the pattern, skipping the installer's own
// folders; with addFolders, every folder on the way down from the location is listed once as well. Sorted ignoring case.
void CollectPatchNames (const ResourceLocation& location, juce::StringArray& names, const std::string& pattern,
                        bool addFolders);
void StringArrayAddUnique (juce::StringArray& strings, const juce::String& text);

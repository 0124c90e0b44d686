#pragma once

#include <string>
#include <vector>

// The folders whose files a patch from elsewhere (a repository, an archive from another place, a host state that
// this data folder did not save) may name: the resource folders and the patch's own folder. Every road from a saved
// path to a file read asks Refusal first.
class ResourceConfinement
{
public:
    explicit ResourceConfinement (const std::vector<std::string>& allowedFolders);

    // Empty when the path lies inside an allowed folder once "~", "." and ".." are resolved and links are followed;
    // otherwise the one message that names the refused path. A name that is no full path is refused too: it would be
    // read from wherever the process happens to run.
    std::string Refusal (const std::string& path) const;

    const std::vector<std::string>& GetFolders() const { return folders; }

private:
    std::vector<std::string> folders;
};

#include "state/ResourceConfinement.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace
{
    // "~" and "~/..." stand for the home folder; "~user" is no path this system writes.
    std::filesystem::path Resolved (const std::string& path)
    {
        std::string full = path;
        if (! full.empty() && full[0] == '~')
        {
            if (full.size() > 1 && full[1] != '/')
                return {};
            const char* home = std::getenv ("HOME");
            if (home == nullptr || *home != '/')
                return {};
            full = std::string (home) + full.substr (1);
        }
        if (full.empty() || full[0] != '/')
            return {};
        std::error_code error;
        auto canonical = std::filesystem::weakly_canonical (std::filesystem::path (full), error);
        if (error)
            return {};
        return canonical.lexically_normal();
    }

    bool Inside (const std::string& path, std::string folder)
    {
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return path.size() > folder.size() + 1 && path.compare (0, folder.size(), folder) == 0
            && path[folder.size()] == '/';
    }
}

ResourceConfinement::ResourceConfinement (const std::vector<std::string>& allowedFolders)
{
    for (const auto& folder : allowedFolders)
        if (const auto resolved = Resolved (folder); ! resolved.empty() && resolved != resolved.root_path())
            folders.push_back (resolved.string());
}

std::string ResourceConfinement::Refusal (const std::string& path) const
{
    if (const auto resolved = Resolved (path); ! resolved.empty())
        for (const auto& folder : folders)
            if (Inside (resolved.string(), folder))
                return {};
    return "Refused " + path + ": a patch from elsewhere may only use files in the resource folders and its own folder.";
}

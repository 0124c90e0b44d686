/*
 * Decides whether a patch may use a path, and reads a file only after checking what was really
 * opened. ResourceConfinement resolves its allowed folders once, when it is built; Refusal
 * resolves the asked path the same way and compares the two as text. ReadFileInsideFolder looks at
 * the open descriptor instead, so its answer holds for the very file whose bytes it reads. Both
 * compare through Inside and word a refusal through FileRefusal.
 */
#include "state/ResourceConfinement.h"

#include "state/FileTree.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
            // A missing or relative HOME gives an empty path, which the callers take as "allow
            // nothing".
            if (home == nullptr || *home != '/')
                return {};
            full = std::string (home) + full.substr (1);
        }
        if (full.empty() || full[0] != '/')
            return {};
        std::error_code error;
        // weakly_canonical follows the links in the part of the path that exists and keeps the
        // rest as text, so a file that is not there yet still gets a full path to compare.
        auto canonical = std::filesystem::weakly_canonical (std::filesystem::path (full), error);
        if (error)
            return {};
        return canonical.lexically_normal();
    }

    bool Inside (const std::string& path, std::string folder)
    {
        // "/a/b/" is compared as "/a/b"; the size test keeps the root "/" from becoming empty.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        // The slash right after the prefix keeps "/a/bc/x" out of "/a/b", and the length test
        // means the folder does not count as inside itself.
        return path.size() > folder.size() + 1 && path.compare (0, folder.size(), folder) == 0
            && path[folder.size()] == '/';
    }

    std::string TypeRule (mode_t mode)
    {
        const char* kind = S_ISFIFO (mode) ? "a pipe" : S_ISSOCK (mode) ? "a socket" : S_ISDIR (mode) ? "a folder" : "a device";
        return std::string ("only regular files are read, and this is ") + kind;
    }

    constexpr const char* linkRule = "a link in a patch's folder may only lead to a file inside that folder";

    // The file a descriptor has open, as the system names it.
    std::string OpenedPath (int descriptor)
    {
        char link[64];
        std::snprintf (link, sizeof (link), "/proc/self/fd/%d", descriptor);
        char target[PATH_MAX];
        // readlink writes no terminating null, so the string is built from the length. On failure
        // it is empty, which Inside turns down.
        const ssize_t length = ::readlink (link, target, sizeof (target) - 1);
        return length > 0 ? std::string (target, (size_t) length) : std::string();
    }
}

std::string FileRefusal (const std::string& path, const std::string& rule)
{
    return "Refused " + path + ": " + rule + ".";
}

bool IsFileRefusal (const std::string& text)
{
    return text.rfind ("Refused ", 0) == 0;
}

std::string ReadFileInsideFolder (const juce::File& file, const juce::File& folder, juce::MemoryBlock& contents)
{
    const std::string path = file.getFullPathName().toStdString();
    const std::string failed = "Could not load file: " + path;
    struct stat status {};
    if (path.empty())
        return failed;
    if (::stat (path.c_str(), &status) != 0)
    {
        // A link that leads nowhere leads nowhere inside the folder either.
        const bool link = ::lstat (path.c_str(), &status) == 0 && S_ISLNK (status.st_mode);
        return link && folder != juce::File() ? FileRefusal (path, linkRule) : failed;
    }
    if (! S_ISREG (status.st_mode))
        return FileRefusal (path, TypeRule (status.st_mode));

    // O_NONBLOCK keeps open from waiting for a writer if the path has become a pipe since stat.
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return failed;
    const struct Closer
    {
        int descriptor;
        ~Closer() { ::close (descriptor); }
    } closer { descriptor };
    // From here on the type and the size come from the descriptor, so they belong to the opened
    // file even if the path now names another.
    if (::fstat (descriptor, &status) != 0)
        return failed;
    if (! S_ISREG (status.st_mode))
        return FileRefusal (path, TypeRule (status.st_mode));
    if (folder != juce::File())
    {
        std::error_code error;
        // The folder is made canonical because the system names an open file by its path without
        // links; a folder reached through a link would otherwise match nothing.
        const auto root = std::filesystem::canonical (folder.getFullPathName().toStdString(), error);
        if (error || ! Inside (OpenedPath (descriptor), root.string()))
            return FileRefusal (path, linkRule);
    }
    if (status.st_size > MaxFileBytes)
        return failed;

    try
    {
        contents.setSize ((size_t) status.st_size);
    }
    catch (const std::bad_alloc&)
    {
        return failed;
    }
    // read may return fewer bytes than asked for, so each round goes on at done. An end of file
    // before the expected size counts as a failure, and bytes added after fstat are not read.
    for (size_t done = 0; done < contents.getSize();)
    {
        const ssize_t count = ::read (descriptor, static_cast<char*> (contents.getData()) + done, contents.getSize() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return failed;
        done += (size_t) count;
    }
    return {};
}

ResourceConfinement::ResourceConfinement (const std::vector<std::string>& allowedFolders)
{
    // A folder that cannot be resolved, or that resolves to the root, is left out rather than
    // allowing the whole disk.
    for (const auto& folder : allowedFolders)
        if (const auto resolved = Resolved (folder); ! resolved.empty() && resolved != resolved.root_path())
            folders.push_back (resolved.string());
}

std::string ResourceConfinement::Refusal (const std::string& path) const
{
    // A path that cannot be resolved falls through to the refusal, and so does every path when no
    // folder is allowed.
    if (const auto resolved = Resolved (path); ! resolved.empty())
        for (const auto& folder : folders)
            if (Inside (resolved.string(), folder))
                return {};
    return FileRefusal (path, "a patch from elsewhere may only use files in the resource folders and its own folder");
}

#include "state/ReplaceFileAtomically.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // As many links as the system itself follows in one path.
    constexpr int mostLinks = 40;
    constexpr mode_t newFileMode = 0644;

    bool WriteAll (int fd, const void* data, size_t size)
    {
        const auto* bytes = static_cast<const char*> (data);
        while (size > 0)
        {
            const ssize_t written = ::write (fd, bytes, size);
            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                return false;
            }
            bytes += written;
            size -= static_cast<size_t> (written);
        }
        return true;
    }

    std::string FolderOf (const std::string& path)
    {
        const auto slash = path.rfind ('/');
        return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr (0, slash);
    }

    std::string NameOf (const std::string& path)
    {
        const auto slash = path.rfind ('/');
        return slash == std::string::npos ? path : path.substr (slash + 1);
    }

    // The path the links at path lead to, one after another, or path itself when it is no link. throughProcess is set
    // when the way passes through /proc, where a link stands for an open file of a process (/dev/stdout leads to
    // /proc/self/fd/1), not for a place a file could be put.
    std::string FollowLinks (std::string path, bool& throughProcess)
    {
        throughProcess = path.rfind ("/proc/", 0) == 0;
        for (int hop = 0; hop < mostLinks; ++hop)
        {
            struct stat status {};
            if (::lstat (path.c_str(), &status) != 0 || ! S_ISLNK (status.st_mode))
                return path;
            char target[PATH_MAX];
            const ssize_t length = ::readlink (path.c_str(), target, sizeof (target));
            if (length <= 0 || length >= (ssize_t) sizeof (target))
                return path;
            const std::string named (target, (size_t) length);
            path = named[0] == '/' ? named : FolderOf (path) + "/" + named;
            throughProcess = throughProcess || path.rfind ("/proc/", 0) == 0;
        }
        return path;
    }

    // A fresh hidden name in the file's folder, made with O_EXCL so two writers never share one.
    int CreateTemporaryBeside (const std::string& file, std::string& path)
    {
        static std::atomic<uint32_t> counter { 0 };
        for (int attempt = 0; attempt < 16; ++attempt)
        {
            path = FolderOf (file) + "/." + NameOf (file) + ".tmp-" + std::to_string (::getpid()) + "-"
                 + std::to_string (counter.fetch_add (1)) + "-" + std::to_string (juce::Random::getSystemRandom().nextInt());
            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode);
            if (fd >= 0 || errno != EEXIST)
                return fd;
        }
        return -1;
    }

    // Written where it is, at its end: renaming a file over a device or a pipe would put a plain file in its place.
    bool WriteInPlace (const std::string& path, const void* data, size_t size)
    {
        const int fd = ::open (path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written = WriteAll (fd, data, size);
        return ::close (fd) == 0 && written;
    }
}

bool MayWrite (const std::string& path)
{
    struct stat status {};
    return ::stat (path.c_str(), &status) == 0 && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
        && ::faccessat (AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

ReplaceRefusal ReplaceRefusedFor (const std::string& path)
{
    bool throughProcess = false;
    const std::string file = FollowLinks (path, throughProcess);
    struct stat status {};
    if (::stat (file.c_str(), &status) == 0 && ! MayWrite (file))
        return ReplaceRefusal::file;
    return MayWrite (FolderOf (file)) ? ReplaceRefusal::none : ReplaceRefusal::folder;
}

bool ReplaceFileAtomically (const juce::File& target, const void* data, size_t size)
{
    const std::string asked = target.getFullPathName().toStdString();
    if (asked.empty())
        return false;
    bool throughProcess = false;
    const std::string file = FollowLinks (asked, throughProcess);
    struct stat status {};
    const bool exists = ::stat (file.c_str(), &status) == 0;
    if (exists && S_ISDIR (status.st_mode))
        return false;
    if (throughProcess || (exists && ! S_ISREG (status.st_mode)))
        return WriteInPlace (asked, data, size);
    if (! juce::File (juce::String::fromUTF8 (FolderOf (file).c_str())).isDirectory())
        return false;
    if (ReplaceRefusedFor (file) != ReplaceRefusal::none)
        return false;

    std::string temporaryPath;
    const int fd = CreateTemporaryBeside (file, temporaryPath);
    if (fd < 0)
        return false;

    bool written = (! exists || ::fchmod (fd, status.st_mode & 07777) == 0) && WriteAll (fd, data, size) && ::fsync (fd) == 0;
    written = ::close (fd) == 0 && written;
    if (written && ::rename (temporaryPath.c_str(), file.c_str()) == 0)
        return true;

    ::unlink (temporaryPath.c_str());
    return false;
}

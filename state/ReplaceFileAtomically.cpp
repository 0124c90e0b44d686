#include "state/ReplaceFileAtomically.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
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

    // A fresh hidden name in the target's folder, made with O_EXCL so two writers never share one.
    int CreateTemporaryBeside (const juce::File& target, std::string& path)
    {
        static std::atomic<uint32_t> counter { 0 };
        const std::string folder = target.getParentDirectory().getFullPathName().toStdString();
        const std::string name = target.getFileName().toStdString();

        for (int attempt = 0; attempt < 16; ++attempt)
        {
            path = folder + "/." + name + ".tmp-" + std::to_string (::getpid()) + "-"
                 + std::to_string (counter.fetch_add (1)) + "-" + std::to_string (juce::Random::getSystemRandom().nextInt());
            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0 || errno != EEXIST)
                return fd;
        }
        return -1;
    }
}

bool ReplaceFileAtomically (const juce::File& target, const void* data, size_t size)
{
    if (target.getFullPathName().isEmpty() || target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return false;

    std::string temporaryPath;
    const int fd = CreateTemporaryBeside (target, temporaryPath);
    if (fd < 0)
        return false;

    bool written = WriteAll (fd, data, size) && ::fsync (fd) == 0;
    written = ::close (fd) == 0 && written;
    if (written && ::rename (temporaryPath.c_str(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    ::unlink (temporaryPath.c_str());
    return false;
}

/*
 * Keeps a duplicate of the original standard output and points descriptor 1 at standard error, so
 * that one file can be written to the real output by itself. SetAsideFor must have succeeded
 * before Write can.
 */
#include "tools/offline_host/StandardOutput.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    int setAside = -1;
    // As the command line gave it: once set aside, "/dev/stdout" names standard error.
    std::string setAsideFor;
}

bool StandardOutput::IsNamedBy (const std::string& path)
{
    // Device and inode are compared, not names, so different paths to one file match.
    struct stat named {}, standard {};
    return ! path.empty() && ::stat (path.c_str(), &named) == 0 && ::fstat (STDOUT_FILENO, &standard) == 0
        && named.st_dev == standard.st_dev && named.st_ino == standard.st_ino;
}

bool StandardOutput::IsSetAsideFor (const std::string& path)
{
    return setAside >= 0 && path == setAsideFor;
}

bool StandardOutput::SetAsideFor (const std::string& path)
{
    // Redirecting twice would duplicate standard error, so a repeated call only compares the path.
    if (setAside >= 0)
        return path == setAsideFor;
    setAsideFor = path;
    // Text still buffered belongs to the old output and must leave before the switch.
    std::cout.flush();
    std::fflush (stdout);
    setAside = ::fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (setAside >= 0 && ::dup2 (STDERR_FILENO, STDOUT_FILENO) >= 0)
        return true;
    if (setAside >= 0)
        ::close (setAside);
    setAside = -1;
    return false;
}

bool StandardOutput::Write (const void* data, size_t size)
{
    // fclose closes its descriptor, so it gets a duplicate and Write can be called again.
    const int descriptor = setAside >= 0 ? ::dup (setAside) : -1;
    std::FILE* out = descriptor >= 0 ? ::fdopen (descriptor, "wb") : nullptr;
    if (out == nullptr)
    {
        if (descriptor >= 0)
            ::close (descriptor);
        return false;
    }
    const bool written = std::fwrite (data, 1, size, out) == size;
    // fclose flushes, so a late write error shows up only here.
    return std::fclose (out) == 0 && written;
}

#pragma once

#include <cstddef>
#include <string>

// An output that is the host's own standard output (/dev/stdout, or the file or pipe standard output goes to) gets its
// file there alone: once standard output is set aside for it, descriptor 1 is standard error, so the report and
// whatever the plug-in prints go there.
namespace StandardOutput
{
    // Whether the path names the file that standard output is.
    bool IsNamedBy (const std::string& path);
    // False when standard output could not be set aside.
    bool SetAsideFor (const std::string& path);
    bool IsSetAsideFor (const std::string& path);
    // Writes the bytes whole to the standard output set aside; false when it was not, or a write failed.
    bool Write (const void* data, size_t size);
}

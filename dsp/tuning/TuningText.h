#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tuning
{
    // Scala files are small; a larger one is refused before it is read.
    inline constexpr std::uintmax_t maxTuningFileBytes = 1 << 20;

    // The file's bytes; throws TuningError when it cannot be read or exceeds the size limit.
    std::string ReadTuningFile (const std::filesystem::path& path);
    // The lines that are not comments ("!" first), each without its line break and surrounding blanks.
    std::vector<std::string_view> TuningLines (std::string_view text, bool keepFirstBlank);
    // The first word of a line parsed in full, in the C locale whatever the process locale; false when it is no
    // number of that kind.
    bool ParseLeadingInteger (std::string_view line, long long& value);
    bool ParseLeadingDecimal (std::string_view line, double& value);
}

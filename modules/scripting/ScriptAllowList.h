#pragma once

#include <string>
#include <string_view>

// The scripts the user lets run: by canonical path (scripts the user chose, which stay allowed when edited) and by
// SHA-256 of the text (scripts that came embedded in a patch). Kept in the data folder's "Allowed scripts.txt", one
// "path <path>" or "sha256 <hex>" a line. A script found neither way does not run.
namespace ScriptAllowList
{
    bool IsAllowed (const std::string& path, std::string_view text);
    void AllowPath (const std::string& path);
    void AllowText (std::string_view text);
    // Lower-case hex.
    std::string Sha256 (std::string_view text);
}

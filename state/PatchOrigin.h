#pragma once

#include <string>

class ByteBuffer;
class FileTree;

// Whether a patch archive was saved by this data folder. A save made here writes, beside the patch text, an entry
// holding a keyed hash (HMAC-SHA-256) of that text under a key kept only in the data folder, so a patch from another
// machine, a repository or a download cannot claim to be one of the user's own. Readers that do not know the entry
// ignore it.
namespace PatchOrigin
{
    // "<patch name>.origin".
    std::string EntryName (const std::string& patchName);

    // The entry's text for a patch text saved here. With vouch false (the rack still holds what a patch from elsewhere
    // named), the entry says the text is not this data folder's own, so that saving it does not make it so.
    std::string Mark (const char* text, int size, bool vouch);

    enum class Kind
    {
        unmarked,  // no entry: a patch saved before entries existed, or written by hand
        here,      // marked by this data folder for exactly this text
        elsewhere  // an entry that is not this data folder's mark for this text
    };
    Kind Read (FileTree* archive, const std::string& patchName, const ByteBuffer& text);
}

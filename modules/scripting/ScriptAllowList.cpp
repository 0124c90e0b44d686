/*
 * Keeps the user's permissions for scripts in a text file and answers whether a script is on it.
 * Each check reads the file again, so a line just added counts at once. Checks and additions hold
 * listLock over the whole read and append, so two threads cannot add the same line twice.
 */
#include "modules/scripting/ScriptAllowList.h"

#include "common/DataFolder.h"

#include <openssl/evp.h>

#include <mutex>

namespace
{
    std::mutex listLock;

    juce::File ListFile()
    {
        return DataFolderFile ("").getChildFile ("Allowed scripts.txt");
    }

    std::string Canonical (const std::string& path)
    {
        return juce::File (juce::String::fromUTF8 (path.c_str())).getLinkedTarget().getFullPathName().toStdString();
    }

    // Takes no lock itself: the callers already hold listLock, which is not recursive. The whole
    // line must match, case included.
    bool Listed (const std::string& line)
    {
        juce::StringArray lines;
        lines.addLines (ListFile().loadFileAsString());
        return lines.contains (juce::String::fromUTF8 (line.c_str()));
    }

    void Add (const std::string& line)
    {
        const std::scoped_lock guard (listLock);
        if (! Listed (line))
            ListFile().appendText (juce::String::fromUTF8 (line.c_str()) + "\n");
    }
}

std::string ScriptAllowList::Sha256 (std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest (text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i)
        out += { hex[digest[i] >> 4], hex[digest[i] & 15] };
    return out;
}

bool ScriptAllowList::IsAllowed (const std::string& path, std::string_view text)
{
    const std::scoped_lock guard (listLock);
    return (! path.empty() && path.find ('\n') == std::string::npos && Listed ("path " + Canonical (path)))
           || Listed ("sha256 " + Sha256 (text));
}

void ScriptAllowList::AllowPath (const std::string& path)
{
    // A line feed in the path would split the entry into two lines.
    if (! path.empty() && path.find ('\n') == std::string::npos)
        Add ("path " + Canonical (path));
}

void ScriptAllowList::AllowText (std::string_view text)
{
    Add ("sha256 " + Sha256 (text));
}

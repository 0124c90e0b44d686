/*
 * Supplies what the kinds of tree share: buffer writing and text parsing built on the virtual
 * WriteFile and ReadFile, and the check of names.
 */
#include "state/FileTree.h"

bool FileTree::WriteBuffer (const std::string& name, const ByteBuffer& data)
{
    return WriteFile (name, data.data, data.size);
}

TextTreeNode* FileTree::ReadTextTree (const std::string& name) const
{
    ByteBuffer bytes;
    if (! ReadFile (name, bytes).empty())
        return nullptr;

    TextTreeParser parser (reinterpret_cast<const char*> (bytes.data), bytes.size, nullptr);
    return parser.ParseNode (nullptr);
}

bool IsConfinedFileName (const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '~')
        return false;
    if (name.find ('\0') != std::string::npos || name.find ('\\') != std::string::npos)
        return false;

    size_t start = 0;
    for (;;)
    {
        // Parts are compared whole: "a/../b" is refused at its second part, while "a..b" is one
        // part of four characters and passes.
        const size_t end = name.find ('/', start);
        const size_t partLength = (end == std::string::npos ? name.size() : end) - start;
        if (partLength == 2 && name.compare (start, 2, "..") == 0)
            return false;
        // The last part is checked before this ends the loop.
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

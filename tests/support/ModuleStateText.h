#pragma once

#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <gtest/gtest.h>

#include <string>

// A module's state as a patch file holds it: the lines under "host N : Kind", parsed as the patch loader hands them
// to the module's LoadState.
struct SavedModuleState
{
    SavedModuleState (int host, const std::string& kind, const std::string& lines)
        : text ("host " + std::to_string (host) + " : " + kind + "\n{\n" + lines + "}")
    {
        TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
        data.state = parser.ParseNode (nullptr);
    }

    std::string text;
    TextTreePool pool;
    LoadData data;
};

// What the module writes into a patch, as indented text.
template <typename Module>
std::string SavedModuleText (Module& module)
{
    ByteBuffer writer;
    EXPECT_TRUE (module.SaveState (writer, nullptr, false));
    int32_t depth = 0;
    return FormatIndentedText (writer, depth);
}

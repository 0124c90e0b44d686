/*
 * Turns the parameter values into a text block and back, with both directions building their keys
 * through KeyOf so that written values are found again. Each value is loaded or stored atomically
 * by itself, so a change made meanwhile can leave a mixture of older and newer values.
 */
#include "state/HostParameterValues.h"

#include "state/TextTree.h"

#include <charconv>

namespace
{
    std::string KeyOf (int index)
    {
        return "Patch Bay " + std::to_string (index);
    }
}

std::string HostParameterValues::ToText() const
{
    std::string text = "\"Patch Bay\" : HostParameters\n{\n";
    for (int index = 1; index <= count; ++index)
    {
        // The shortest text that reads back as the same float, whatever the locale.
        char value[64];
        const auto written = std::to_chars (value, value + sizeof (value), values[(size_t) index].load(),
                                           std::chars_format::fixed);
        text += "   " + KeyOf (index) + " : " + std::string (value, written.ptr) + "\n";
    }
    return text + "}\n";
}

bool HostParameterValues::Read (const ByteBuffer& text)
{
    TextTreePool pool;
    TextTreeParser parser (reinterpret_cast<const char*> (text.data), text.size, &pool);
    const TextTreeNode* block = parser.ParseNode (nullptr);
    if (block == nullptr || parser.error)
        return false;
    for (int index = 1; index <= count; ++index)
    {
        // The fallback -1 lies outside the accepted range, so a missing key fails the test below
        // and keeps its stored value, just as 1.5 would.
        const double value = ReadNumberSetting (block, KeyOf (index), -1.0);
        if (value >= 0.0 && value <= 1.0)
            values[(size_t) index].store ((float) value);
    }
    return true;
}

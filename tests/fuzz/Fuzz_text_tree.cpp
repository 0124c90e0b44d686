/*
 * Parses the same bytes twice, once with nodes taken from a pool and once with nodes owned through
 * a unique_ptr, and walks whichever tree comes back. The walk runs the setting readers on each
 * node and checks that the numbers among its children survive being written and read again. The
 * raw bytes then go through the indenting formatter whether or not they parsed.
 */
#include "state/ByteBuffer.h"
#include "state/TextTree.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace
{
    // Every number the reader takes from a value reads back, as the writer writes it, within the writer's rounding.
    void CheckNumberRoundTrip (const TextTreeNode* node)
    {
        // Serves as the default that means "no number here"; a text that really reads as -1e300 is
        // skipped too.
        constexpr double unread = -1.0e300;
        for (int32_t i = 0; i < node->childCount; ++i)
        {
            const double value = ReadNumberSetting (node, node->children[i]->name, unread);
            if (value == unread)
                continue;
            if (! std::isfinite (value))
                __builtin_trap();
            const std::string text = "s : { v : " + FormatFixed2 (value) + " }";
            TextTreePool pool;
            TextTreeParser parser (text.data(), static_cast<int32_t> (text.size()), &pool);
            const TextTreeNode* written = parser.ParseNode (nullptr);
            if (written == nullptr || parser.error)
                __builtin_trap();
            // Two decimals may be off by 0.005, and the relative term covers double rounding of
            // large values: at 1e15 it allows 1.0 more. The negated comparison also traps on a
            // NaN.
            if (! (std::abs (ReadNumberSetting (written, "v", unread) - value) <= 0.005 + std::abs (value) * 1.0e-15))
                __builtin_trap();
        }
    }

    // Touches every node and runs the setting helpers over it, so a malformed tree shows up under the sanitizers.
    size_t Walk (const TextTreeNode* node)
    {
        size_t count = 1;
        for (int32_t i = 0; i < node->childCount; ++i)
            count += Walk (node->children[i]);
        ReadIntSetting (node, node->name, 0);
        ReadStringSetting (node, node->name, true);
        IsIntegerValueAtMost (node, 99);
        CheckNumberRoundTrip (node);
        WrittenValueText (*node);
        node->GetText (true);
        return count;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The parser takes its length as int32_t, which a larger size would overflow in the cast
    // below.
    if (size > static_cast<size_t> (std::numeric_limits<int32_t>::max()))
        return 0;
    const auto* text = reinterpret_cast<const char*> (data);
    const auto length = static_cast<int32_t> (size);

    {
        TextTreePool pool;
        TextTreeParser parser (text, length, &pool);
        if (const TextTreeNode* root = parser.ParseNode ("program"))
            Walk (root);
    }
    {
        TextTreeParser parser (text, length, nullptr);
        std::unique_ptr<TextTreeNode> root (parser.ParseNode (nullptr));
        if (root != nullptr)
            Walk (root.get());
    }

    ByteBuffer buffer;
    AppendBytes (buffer, data, length);
    int32_t depth = 0;
    FormatIndentedText (buffer, depth);
    return 0;
}

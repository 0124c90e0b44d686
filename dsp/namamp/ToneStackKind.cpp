/*
 * Maps the selector's kind numbers to texts, component sets and tone-stack objects through one
 * table, which the lookups share so that they agree on the numbering. Make builds the object for a
 * kind, ready to process.
 */
#include "dsp/namamp/ToneStackKind.h"

#include "dsp/namamp/BasicNamToneStack.h"
#include "dsp/namamp/NamToneStack.h"

#include <array>

namespace ToneStackKind
{
    namespace
    {
        struct Row
        {
            const char* text;
            int32_t model;
        };

        // The row position is the kind number, while model indexes NamToneStack::Models(), which
        // has another order: TWIN is kind 4 but model 5. A row missing against count would leave a
        // null text.
        constexpr std::array<Row, count> rows { {
            { "EQ DISABLED", -1 },
            { "DEFAULT", -1 },
            { "TWEED", 0 },
            { "PRINCE", 1 },
            { "TWIN", 5 },
            { "BLUES", 7 },
            { "WARSHALL", 4 },
            { "BOOGIE", 2 },
            { "VAX", 3 },
            { "HUGNER", 6 },
            { "SOLIDANO", 8 },
            { "PEACHEY", 9 },
            { "AMPTEK", 10 },
        } };

        bool IsKind (int32_t kind)
        {
            return kind >= 0 && kind < count;
        }
    }

    const char* Text (int32_t kind)
    {
        return IsKind (kind) ? rows[static_cast<size_t> (kind)].text : "?";
    }

    int32_t FromText (std::string_view text)
    {
        // The match is case-sensitive, so "tweed" gives -1.
        for (int32_t kind = 0; kind < count; ++kind)
            if (text == rows[static_cast<size_t> (kind)].text)
                return kind;
        return -1;
    }

    int32_t ModelIndex (int32_t kind)
    {
        return IsKind (kind) ? rows[static_cast<size_t> (kind)].model : -1;
    }

    std::unique_ptr<AbstractToneStack> Make (int32_t kind, double sampleRate)
    {
        // Tested first because this kind also has model -1 and would otherwise return null below.
        if (kind == basic)
            return std::make_unique<BasicNamToneStack> (sampleRate);
        const int32_t model = ModelIndex (kind);
        if (model < 0)
            return nullptr;
        auto stack = std::make_unique<NamToneStack> (sampleRate);
        // The constructor designs no filter, so the model is set before the stack is handed out.
        stack->SetModel (model);
        return stack;
    }
}

/*
 * Builds a KeyboardInstrumentProcessor around a probe module that logs the calls it receives, then
 * compares that log with the order expected for each mix of text and binary state. The processor
 * constructs the instrument itself, so the probe reaches the test through static members, which
 * have to be set before a processor is built.
 */
#include "modules/synths/keyboards/KeyboardInstrumentProcessor.h"

#include "state/TextTree.h"
#include "tests/support/CabledModuleAPI.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>

namespace
{
    struct Calls
    {
        std::string order;
        int32_t rate = 0;
        int32_t blockSize = 0;
        std::thread::id preparedOn;
    };

    class ProbeInstrument final : public SkelmorModule
    {
    public:
        static constexpr const char* rackName = "Probe";
        // Must point to a live Calls before construction, since the constructor already writes
        // through it.
        static inline Calls* calls = nullptr;
        // LoadState's answer; false stands for state text that the instrument refuses.
        static inline bool readable = true;

        explicit ProbeInstrument (ModuleAPI& api) : SkelmorModule (api) { calls->order += "built "; }

        bool LoadState (const LoadData&) override
        {
            calls->order += "state ";
            return readable;
        }
        bool LoadBinaryState (const void*, int32_t size) override
        {
            calls->order += "binary" + std::to_string (size) + " ";
            return true;
        }
        void Prepare (bool, int32_t sampleRate, int32_t blockSize) override
        {
            calls->order += "prepare ";
            calls->rate = sampleRate;
            calls->blockSize = blockSize;
            calls->preparedOn = std::this_thread::get_id();
        }
    };

    using ProbeOne = KeyboardInstrumentProcessor<ProbeInstrument, 1>;
    using ProbeTwo = KeyboardInstrumentProcessor<ProbeInstrument, 2>;
    // The number alone must make a distinct type, even around the same instrument.
    static_assert (! std::is_same_v<ProbeOne, ProbeTwo>);
}

TEST (KeyboardInstrumentProcessor, BuildsLoadsAndPreparesItsInstrumentBeforeAnyBlock)
{
    const std::string text = "host 5 : Probe\n{\nlevel : 1\n}";
    const uint8_t bytes[3] { 1, 2, 3 };

    struct Case
    {
        bool withState;
        bool readable;
        bool withBinary;
        const char* order;
    };
    // Text comes first: binary is tried when the text is absent or refused, and Prepare runs last,
    // even with nothing to load.
    const Case cases[] = { { true, true, true, "built state prepare " },
                           { true, false, true, "built state binary3 prepare " },
                           { false, true, true, "built binary3 prepare " },
                           { false, true, false, "built prepare " } };
    for (const Case& c : cases)
    {
        // A fresh log for each case, because the order string is appended to.
        Calls calls;
        ProbeInstrument::calls = &calls;
        ProbeInstrument::readable = c.readable;
        TextTreePool pool;
        TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
        LoadData data;
        if (c.withState)
            data.state = parser.ParseNode (nullptr);
        if (c.withBinary)
        {
            data.binaryBegin = bytes;
            // The end is one past the last byte, so the size arrives as 3 and is logged as
            // "binary3".
            data.binaryEnd = bytes + 3;
        }
        CabledModuleAPI api (5);
        ProbeTwo processor (api, 5, data, 44100);
        EXPECT_EQ (calls.order, c.order);
        EXPECT_EQ (calls.rate, 44100);
        EXPECT_EQ (calls.blockSize, 128);
        EXPECT_EQ (calls.preparedOn, std::this_thread::get_id()) << "prepared where the node is built";
        EXPECT_EQ (processor.GetCapabilities().ToWord(), 0x10000u);
        EXPECT_EQ (processor.GetName(), "Probe");
    }
}

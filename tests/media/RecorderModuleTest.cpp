#include "modules/media/RecorderBackingMediaModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/sequencing/GridTransport.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    constexpr int host = 9;

    class RecorderAPI : public CabledModuleAPI
    {
    public:
        RecorderAPI() : CabledModuleAPI (host) {}
        bool GetAudioFormat (int& r, int& b) override
        {
            r = 48000;
            b = 128;
            return true;
        }
    };
    using API = TransportAPI<RecorderAPI>;

    struct Restored
    {
        explicit Restored (const std::string& text) : parser (text.data(), (int32_t) text.size(), &pool)
        {
            state.state = parser.ParseNode (nullptr);
        }
        TextTreePool pool;
        TextTreeParser parser;
        LoadData state;
    };
}

TEST (RecorderModule, RecordingInputRestoredOrDefaulted)
{
    TempFolder folder;
    const juce::File file = folder.GetChild ("backing.wav");
    file.replaceWithText ("x");
    const std::string fileLine = "file : \"" + file.getFullPathName().toStdString() + "\"\n";
    struct Case
    {
        std::string body;
        int32_t input;
    };
    const Case cases[] = {
        { "", RecorderTake::recordChain },
        { fileLine, RecorderTake::playback },
        { "recording input : 2\n", RecorderTake::recordSystem },
        { "recording input : 0\n", RecorderTake::playback },
        { "recording input : 7\n", RecorderTake::recordChain },
        { "recording input : -1\n" + fileLine, RecorderTake::playback },
    };
    for (const Case& c : cases)
    {
        API api;
        const Restored restored ("s : Recorder\n{\n" + c.body + "}");
        RecorderProcessor processor (api, host, c.body.empty() ? LoadData {} : restored.state);
        EXPECT_EQ (processor.GetRecorder().GetRecordingInput(), c.input) << c.body;
    }
}

TEST (RecorderModule, RecordsTheChainAndSavesItsInput)
{
    API api;
    RecorderProcessor processor (api, host, LoadData {});
    RecorderBackingMediaModule& recorder = processor.GetRecorder();
    recorder.Prepare (false, 48000, 128);
    EXPECT_TRUE (recorder.GetTake().IsReserved());
    EXPECT_TRUE (recorder.FileExists());

    StoreModulationValue (api.own[RecorderBackingMediaModule::recordSwitch], 1.0f);
    for (int b = 0; b < 3; ++b)
    {
        AudioBlock block (AudioBlock::mono, 128);
        MonoBuffer* mono = block.GetMono();
        mono->count = 128;
        std::fill (std::begin (mono->samples), std::end (mono->samples), 0.25f);
        SkelmorFrame frame;
        recorder.Process (&block, &frame, nullptr);
    }
    EXPECT_EQ (recorder.GetTake().Length(), 3 * 128);
    // An unsaved take is a missing resource until it is saved or thrown away.
    EXPECT_FALSE (recorder.FileExists());
    recorder.GetTake().RequestReset();
    EXPECT_TRUE (recorder.FileExists());

    // Saved under another extension, the take becomes a WAV file that the recorder plays.
    TempFolder folder;
    EXPECT_FALSE (recorder.SaveTake (folder.GetChild ("missing/x.aiff").getFullPathName()));
    EXPECT_EQ (recorder.GetRecordingInput(), RecorderTake::recordChain);
    ASSERT_TRUE (recorder.SaveTake (folder.GetChild ("x.aiff").getFullPathName()));
    EXPECT_TRUE (folder.GetChild ("x.wav").existsAsFile());
    EXPECT_EQ (recorder.GetRecordingInput(), RecorderTake::playback);
    EXPECT_NE (recorder.CurrentPlayer(), nullptr);
    recorder.SetRecordingInput (RecorderTake::recordChain);

    ByteBuffer saved;
    ASSERT_TRUE (recorder.SaveState (saved, nullptr, false));
    const std::string text (reinterpret_cast<const char*> (saved.data), (size_t) saved.size);
    EXPECT_EQ (text.rfind ("recording input : 1", 0), 0u) << text;
}

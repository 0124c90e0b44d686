/*
 * Runs a recorder module inside its processor against a fake host API and checks which input it
 * restores, how a take grows and is saved, and when the system tap starts and stops. The tests
 * work as a host would: they construct the processor, call Prepare, store a value for the record
 * switch, then call Process, which is where the switch and incoming sound take effect. Saved state
 * is checked as text in both directions, parsed into LoadData for restoring and read from a
 * ByteBuffer after saving. The tap test swaps a static factory shared by the whole module class,
 * so it puts the earlier one back at its end.
 */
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
#include <vector>

namespace
{
    constexpr int host = 9;

    class RecorderAPI : public CabledModuleAPI
    {
    public:
        RecorderAPI() : CabledModuleAPI (host) {}
        // The chain test passes the same rate and block size to Prepare. The tap test prepares at
        // 44100 instead, so the rate the tap is given can be told apart from this one.
        bool GetAudioFormat (int& r, int& b) override
        {
            r = 48000;
            b = 128;
            return true;
        }
    };
    using API = TransportAPI<RecorderAPI>;

    // Parses within the constructor, while the caller's text is still alive. The pool must stay
    // declared before the parser: members are built in that order, and the parser is handed the
    // pool's address.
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
    // A number out of range counts as no number at all, and the default then depends on the file
    // line: 7 without a file gives recordSystem, as the empty body does, while -1 with a file
    // gives playback, as the file line does alone.
    const Case cases[] = {
        { "", RecorderTake::recordSystem },
        { fileLine, RecorderTake::playback },
        { "recording input : 2\n", RecorderTake::recordSystem },
        { "recording input : 0\n", RecorderTake::playback },
        { "recording input : 7\n", RecorderTake::recordSystem },
        { "recording input : -1\n" + fileLine, RecorderTake::playback },
    };
    for (const Case& c : cases)
    {
        API api;
        const Restored restored ("s : Recorder\n{\n" + c.body + "}");
        // The empty body stands for a new module, so it gets a default LoadData and not a parsed
        // node without entries.
        RecorderProcessor processor (api, host, c.body.empty() ? LoadData {} : restored.state);
        EXPECT_EQ (processor.GetRecorder().GetRecordingInput(), c.input) << c.body;
    }
}

TEST (RecorderModule, RecordsTheChainAndSavesItsInput)
{
    API api;
    RecorderProcessor processor (api, host, LoadData {});
    RecorderBackingMediaModule& recorder = processor.GetRecorder();
    recorder.SetRecordingInput (RecorderTake::recordChain);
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
    // Three blocks of 128 frames make 384.
    EXPECT_EQ (recorder.GetTake().Length(), 3 * 128);
    EXPECT_FALSE (recorder.FileExists()) << "a recording is no file yet";
    // An unsaved take is a missing resource until it is saved or thrown away.
    StoreModulationValue (api.own[RecorderBackingMediaModule::recordSwitch], 0.0f);
    AudioBlock silence (AudioBlock::mono, 128);
    silence.GetMono()->count = 128;
    SkelmorFrame frame;
    // The switch was only stored as off; this block lets the recorder see it.
    recorder.Process (&silence, &frame, nullptr);
    EXPECT_FALSE (recorder.FileExists());
    recorder.GetTake().RequestReset();
    EXPECT_TRUE (recorder.FileExists());

    // Saved under another extension, the take becomes a WAV file that the recorder plays.
    TempFolder folder;
    // A save that fails must leave the input as it was; only a successful one turns to playback.
    EXPECT_FALSE (recorder.SaveTake (folder.GetChild ("missing/x.aiff").getFullPathName()));
    EXPECT_EQ (recorder.GetRecordingInput(), RecorderTake::recordChain);
    ASSERT_TRUE (recorder.SaveTake (folder.GetChild ("x.aiff").getFullPathName()));
    EXPECT_TRUE (folder.GetChild ("x.wav").existsAsFile());
    EXPECT_EQ (recorder.GetRecordingInput(), RecorderTake::playback);
    EXPECT_NE (recorder.CurrentPlayer(), nullptr);
    // The save above switched to playback, which is stored as 0. Going back to the chain makes the
    // saved number 1.
    recorder.SetRecordingInput (RecorderTake::recordChain);

    ByteBuffer saved;
    ASSERT_TRUE (recorder.SaveState (saved, nullptr, false));
    const std::string text (reinterpret_cast<const char*> (saved.data), (size_t) saved.size);
    // Finding the text at position 0 makes this a prefix check: the input has to be the first
    // thing written.
    EXPECT_EQ (text.rfind ("recording input : 1", 0), 0u) << text;
}

// Recording the system's sound runs the tap, made once, at the recorder's rate while the switch is on, whatever turns
// the switch (here its source, as a cable, the host or a loaded value sets it; the face's button sets it too): the
// next block of audio starts or stops the tap. Its frames, left and right, become the take; shutting down stops it.
TEST (RecorderModule, TheSystemTapRunsWhileTheSystemIsRecorded)
{
    struct FakeTap : AppleTap
    {
        int32_t Start (uint32_t rate, Callback receiver) override
        {
            starts.push_back (rate);
            callback = receiver;
            return 0;
        }
        void Stop() override { ++stops; }
        std::string FailureText() const override { return {}; }
        std::vector<uint32_t> starts;
        int stops = 0;
        Callback callback = nullptr;
    };
    // Static, so that the factory lambda reaches both without a capture. They outlive the test
    // body, hence the reset of tap before each run.
    static FakeTap* tap;
    static void* owner;
    tap = nullptr;
    const AppleTapFactory kept = RecorderBackingMediaModule::systemAudioTaps;
    RecorderBackingMediaModule::systemAudioTaps = [] (void* tapOwner) -> std::unique_ptr<AppleTap> {
        auto made = std::make_unique<FakeTap>();
        // The module owns the tap through the returned pointer; this one only watches it. The
        // check of stops after Shutdown relies on the module still holding the tap then.
        tap = made.get();
        owner = tapOwner;
        return made;
    };

    API api;
    RecorderProcessor processor (api, host, LoadData {});
    RecorderBackingMediaModule& recorder = processor.GetRecorder();
    recorder.Prepare (false, 44100, 128);
    AudioBlock block (AudioBlock::mono, 128);
    block.GetMono()->count = 128;
    SkelmorFrame frame;
    // Stores the switch, gives the recorder one block to notice it, then waits for the capture
    // work to finish, so that the counts checked afterwards are settled.
    const auto turn = [&] (float value) {
        StoreModulationValue (api.own[RecorderBackingMediaModule::recordSwitch], value);
        recorder.Process (&block, &frame, nullptr);
        EXPECT_TRUE (recorder.WaitForCapture (std::chrono::seconds (30)));
    };
    recorder.Process (&block, &frame, nullptr);
    EXPECT_TRUE (recorder.WaitForCapture (std::chrono::seconds (30)));
    EXPECT_EQ (tap, nullptr) << "no tap before the switch is on";

    turn (1.0f);
    ASSERT_NE (tap, nullptr);
    FakeTap* const first = tap;
    EXPECT_EQ (tap->starts, (std::vector<uint32_t> { 44100 }));
    EXPECT_FALSE (recorder.FileExists()) << "a recording is no file yet";

    const float left[] = { 0.5f, 0.25f, 0.0f }, right[] = { -0.5f, -0.25f, 0.125f };
    tap->callback (owner, left, right, 3);
    recorder.Process (&block, &frame, nullptr);
    // The take holds the 3 frames the tap delivered, not the 128 of the processed block.
    EXPECT_EQ (recorder.GetTake().Length(), 3);

    turn (0.0f);
    EXPECT_EQ (tap->stops, 1);
    turn (1.0f);
    EXPECT_EQ (tap, first) << "one tap for the module's life";
    EXPECT_EQ (tap->starts.size(), 2u);
    // The switch is still on here, so Shutdown itself has to make the second stop and set the
    // switch back to 0.
    recorder.Shutdown();
    EXPECT_EQ (tap->stops, 2);
    EXPECT_FLOAT_EQ (recorder.GetParameterValue (RecorderBackingMediaModule::recordSwitch, false), 0.0f);
    RecorderBackingMediaModule::systemAudioTaps = kept;
}

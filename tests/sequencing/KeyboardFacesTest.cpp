// The keyboard's five faces drawn by the sprite renderer: a press on a piano key plays a note as deep as the press,
// the piano's octaves follow the free width, and the fretboard and key reel explain themselves in the status line.
#include "modules/sequencing/KeyboardModule.h"

#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 33;

    class KeyboardFaceAPI : public FaceModuleAPI
    {
    public:
        using FaceModuleAPI::FaceModuleAPI;
        int32_t GetStringTuning (int string) override
        {
            static constexpr int32_t open[6] = { 40, 45, 50, 55, 59, 64 };
            return string >= 0 && string < 6 ? open[string] : 0;
        }
        void SetStatusText (const std::string& text, bool flag) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            status = text;
            statusFlag = flag;
        }
        std::string Status()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return status;
        }

        std::mutex mutex;
        std::string status;
        bool statusFlag = false;
    };

    const SkelmorFrame& Step (KeyboardProcessor& processor)
    {
        static SkelmorFrame none;
        AudioBlock audio (AudioBlock::mono, 128);
        bool extra = false;
        return *processor.ProcessBlock (audio, &none, &extra);
    }

    MouseState Hover (int x, int y)
    {
        MouseState m;
        m.x = x;
        m.y = y;
        return m;
    }
}

TEST (KeyboardFaces, OctavesFollowTheFreeWidth)
{
    EXPECT_EQ (KeyboardModule::OctavesFor (359.0f, 160.0f), 1);
    EXPECT_EQ (KeyboardModule::OctavesFor (361.0f, 160.0f), 2);
    EXPECT_EQ (KeyboardModule::OctavesFor (772.0f, 160.0f), 3);
    EXPECT_EQ (KeyboardModule::OctavesFor (100000.0f, 160.0f), 6);
}

TEST (KeyboardFaces, APressPlaysANoteAsDeepAsThePress)
{
    KeyboardFaceAPI api (host);
    KeyboardProcessor processor (api, host, LoadData {});
    auto& keyboard = processor.GetKeyboard();
    keyboard.SetType (KeyboardModule::keyboard);
    Step (processor);
    // 900 by 160: the type reel takes the right 128 points; the 772 left of it hold three octaves from C 36, fitted
    // 772 by 156 from y 2, white keys 36.8 apart.
    FaceSnapshot face (processor, 900, 160);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (keyboard.OctaveCount(), 3);
    const int y = (int) (2.0f + 0.8f * 155.96f);
    // The audio thread runs while the key is held: the note sounds from the press until the release.
    std::atomic<bool> playing { true };
    std::atomic<int32_t> key { 0 };
    std::atomic<float> strike { 0.0f };
    std::thread audio ([&] {
        while (playing.load())
        {
            if (const auto& out = Step (processor); out.count == 1)
            {
                key.store (out.voices[0].key);
                strike.store (out.voices[0].strike);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    ASSERT_TRUE (face.Play (std::vector<MouseState> (30, Gesture::Press (15, y))));
    EXPECT_TRUE (face.Save ("keyboard-face-keyboard").existsAsFile());
    playing.store (false);
    audio.join();
    EXPECT_EQ (key.load(), 36);
    EXPECT_NEAR (strike.load(), 128.0f * 0.8f, 128.0f * 0.01f);
    EXPECT_EQ (keyboard.HeldMouseKey(), 0);
    EXPECT_EQ (Step (processor).count, 0);
}

TEST (KeyboardFaces, EveryTypeDrawsAndTheStatusLineExplains)
{
    KeyboardFaceAPI api (host);
    KeyboardProcessor processor (api, host, LoadData {});
    auto& keyboard = processor.GetKeyboard();
    FaceSnapshot face (processor, 900, 160);
    // C, E, G and C on strings 1 to 4.
    const int32_t keys[] = { 48, 52, 55, 60 };
    SkelmorFrame chord;
    for (int32_t v = 0; v < 4; ++v)
    {
        InitVoice (chord.voices[v], 500 + v, keys[v], false, v + 1, (float) keys[v], 60.0f, 0.5f);
        chord.voices[v].age = 3;
    }
    chord.count = 4;
    AudioBlock audio (AudioBlock::mono, 128);
    bool extra = false;
    const char* names[] = { "keyboard", "seeboard", "fretboard", "guitar-scales", "log-trouble" };
    for (int32_t type = 0; type < 5; ++type)
    {
        keyboard.typeSelector.DoAction (type);
        for (int i = 0; i < 3; ++i)
            processor.ProcessBlock (audio, &chord, &extra);
        std::vector<MouseState> states (4, type == KeyboardModule::fretboard ? Hover (400, 80)
                                                : type == KeyboardModule::guitarScales ? Hover (836, 100)
                                                                                       : Hover (-1, -1));
        ASSERT_TRUE (face.Play (states));
        EXPECT_TRUE (face.Save (juce::String ("keyboard-face-") + names[type]).existsAsFile()) << type;
        if (type == KeyboardModule::fretboard)
        {
            EXPECT_EQ (api.Status(), "Tavrel 3 HEX required for accurate string mapping");
            EXPECT_TRUE (api.statusFlag);
        }
        if (type == KeyboardModule::guitarScales)
        {
            EXPECT_EQ (api.Status(), "Select they key you play in, for naming chords accordingly.");
            EXPECT_EQ (keyboard.chordNames.ChordName(), "C");
        }
    }
}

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
#include <cmath>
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

    // The screenshot saved under the name, read once the render thread has finished writing it.
    juce::Image Shot (FaceSnapshot& face, const juce::String& name)
    {
        const juce::File file = face.Save (name);
        EXPECT_TRUE (face.Play ({}));
        return juce::ImageFileFormat::loadFrom (file);
    }

    int Grey (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getGreen();
    }

    // Pixels of the box at least 40 grey levels brighter in one picture than in the other.
    int BrighterPixels (const juce::Image& image, const juce::Image& than, int x0, int y0, int x1, int y1)
    {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                count += Grey (image, x, y) >= Grey (than, x, y) + 40 ? 1 : 0;
        return count;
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

TEST (KeyboardFaces, TheFretboardShowsItsWiresAndTheKeysNames)
{
    KeyboardFaceAPI api (host);
    KeyboardProcessor processor (api, host, LoadData {});
    auto& keyboard = processor.GetKeyboard();
    keyboard.typeSelector.DoAction (KeyboardModule::fretboard);
    Step (processor);
    // 900 by 160: the fretboard is the 640 points left of the 128-point reel, x 132..772; fret wire n stands at
    // (1 − e^(−(n + 0.4)/16)) × 1.7 of its width, from y 8 to 152. The open strings lie at y 16, 42, 67, 93, 118
    // and 144, the highest at the top; each string's note names fill its sixth of the height.
    FaceSnapshot face (processor, 900, 160);
    const auto wire = [] (int n) { return 132.0f + 640.0f * (1.0f - std::exp (-(n + 0.4f) / 16.0f)) * 1.7f; };
    ASSERT_TRUE (face.Play ({}));
    const juce::Image bare = Shot (face, "keyboard-face-fretboard-bare");
    ASSERT_TRUE (bare.isValid());
    for (const int n : { 1, 5, 12 })
    {
        const int between = (int) std::lround (0.5f * (wire (n - 1) + wire (n)));
        for (const int y : { 30, 80, 131 })
            EXPECT_GE (Grey (bare, (int) std::lround (wire (n)), y), Grey (bare, between, y) + 30) << n << " " << y;
    }

    keyboard.typeSelector.DoAction (KeyboardModule::guitarScales);
    ASSERT_TRUE (face.Play ({}));
    const juce::Image named = Shot (face, "keyboard-face-guitar-scales-bare");
    ASSERT_TRUE (named.isValid());
    // In C major the top string (E) reads A at fret 5 and C at fret 8 but nothing at fret 6 (A#); the lowest reads
    // G at fret 3 and nothing at fret 4 (G#).
    const auto frets = [&] (int n, int row) {
        return BrighterPixels (named, bare, (int) wire (n - 1) + 6, row * 160 / 6 + 2, (int) wire (n) - 5,
                               (row + 1) * 160 / 6 - 2);
    };
    EXPECT_GT (frets (5, 0), 10);
    EXPECT_GT (frets (8, 0), 10);
    EXPECT_GT (frets (3, 5), 10);
    EXPECT_EQ (frets (6, 0), 0);
    EXPECT_EQ (frets (4, 5), 0);
}

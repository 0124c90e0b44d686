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

    // Frames of a played chord: its voices sound past their first frame, with no string.
    SkelmorFrame Chord (std::initializer_list<int32_t> keys)
    {
        SkelmorFrame chord;
        for (const int32_t key : keys)
        {
            auto& voice = chord.voices[chord.count];
            InitVoice (voice, 700 + chord.count, key, false, -1, (float) key, 60.0f, 0.5f);
            voice.age = 3;
            ++chord.count;
        }
        return chord;
    }

    // 900 by 160 with the 128-point reel on the right: three octaves from C 36, 772 by 155.96 from y 2.02, 21 white
    // keys 36.76 apart, each 0.95 of that wide; black keys start half a white key further and cover 0.63 of the
    // height.
    constexpr float keyPitch = 772.0f / 21.0f;
    constexpr float keyTop = 2.02f;
    constexpr float keyHeight = 155.96f;

    // A recording drawing target for the face alone, with no renderer behind it.
    class RecordedLoop : public RenderLoop
    {
    public:
        int32_t GetFrameCount() const override { return 2; }
    };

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
    EXPECT_TRUE (face.Save ("keyboard-face-keyboard-press").existsAsFile());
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
    const juce::Image bare = face.Shot ("keyboard-face-fretboard-bare");
    ASSERT_TRUE (bare.isValid());
    for (const int n : { 1, 5, 12 })
    {
        const int between = (int) std::lround (0.5f * (wire (n - 1) + wire (n)));
        for (const int y : { 30, 80, 131 })
            EXPECT_GE (Grey (bare, (int) std::lround (wire (n)), y), Grey (bare, between, y) + 30) << n << " " << y;
    }

    keyboard.typeSelector.DoAction (KeyboardModule::guitarScales);
    ASSERT_TRUE (face.Play ({}));
    const juce::Image named = face.Shot ("keyboard-face-guitar-scales-bare");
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

TEST (KeyboardFaces, TheFirstPianoAfterTheHeaderDrawsEveryKeyTexture)
{
    KeyboardFaceAPI api (host);
    KeyboardProcessor processor (api, host, LoadData {});
    auto& keyboard = processor.GetKeyboard();
    Step (processor);
    RecordedLoop loop;
    Sprite panel;
    panel.w = 900.0f;
    panel.h = 160.0f;
    // The textures of the white and of the black keys, in the order queued.
    const auto draw = [&] (std::vector<const Texture*>& white, std::vector<const Texture*>& black) {
        loop.BeginFrame (900, 160, 1, true, 160.0f, 60.0f);
        keyboard.renderLoop = &loop;
        keyboard.Render (panel, Hover (-1, -1), loop);
        white.clear();
        black.clear();
        for (const auto& sprite : loop.layers[0])
            if (sprite.kind == 0 && std::abs (sprite.w - 0.95f * keyPitch) < 0.1f)
                (std::abs (sprite.h - keyHeight) < 0.1f ? white : black).push_back (sprite.texture);
    };
    keyboard.DrawHeader ({});
    std::vector<const Texture*> white, black;
    draw (white, black);
    ASSERT_EQ (white.size(), 21u);
    ASSERT_EQ (black.size(), 15u);
    for (size_t k = 0; k < white.size(); ++k)
        EXPECT_EQ (white[k], white[k % 3 == 0 ? 0 : 1]) << k;
    EXPECT_NE (white[0], white[1]);
    // Black keys follow white keys 0, 1, 3, 4 and 5 of each octave: C# and F# are drawn normal, D# pressed.
    EXPECT_NE (black[0], black[1]);
    EXPECT_EQ (black[0], black[2]);
    const Texture* normalWhite = white[0];
    const Texture* normalBlack = black[0];

    draw (white, black);
    for (const auto* texture : white)
        EXPECT_EQ (texture, normalWhite);
    for (const auto* texture : black)
        EXPECT_EQ (texture, normalBlack);

    // "KEYBOARD" queues its white keys twice; the second time a sounding key carries the value that lights it.
    keyboard.SetType (KeyboardModule::keyboard);
    SkelmorFrame chord = Chord ({ 52 });
    AudioBlock audio (AudioBlock::mono, 128);
    bool extra = false;
    processor.ProcessBlock (audio, &chord, &extra);
    draw (white, black);
    ASSERT_EQ (white.size(), 42u);
    std::vector<float> values;
    for (const auto& sprite : loop.layers[0])
        if (sprite.kind == 0 && std::abs (sprite.w - 0.95f * keyPitch) < 0.1f && std::abs (sprite.h - keyHeight) < 0.1f)
            values.push_back (sprite.meter);
    for (size_t k = 0; k < 21; ++k)
    {
        EXPECT_EQ (values[k], 0.0f) << k;
        EXPECT_EQ (values[21 + k], k == 9 ? 1.0f : 0.0f) << k;
    }
    EXPECT_NE (white[9], normalWhite);
}

TEST (KeyboardFaces, SeeboardMarksOctavesAndVoicesAndKeyboardLightsItsKeys)
{
    KeyboardFaceAPI api (host);
    KeyboardProcessor processor (api, host, LoadData {});
    auto& keyboard = processor.GetKeyboard();
    keyboard.SetType (KeyboardModule::seeboard);
    // E 52 is white key 9; C# 61 the black key after white key 14.
    SkelmorFrame chord = Chord ({ 52, 61 });
    AudioBlock audio (AudioBlock::mono, 128);
    bool extra = false;
    for (int i = 0; i < 3; ++i)
        processor.ProcessBlock (audio, &chord, &extra);
    FaceSnapshot face (processor, 900, 160);
    ASSERT_TRUE (face.Play ({}));
    const juce::Image marked = face.Shot ("keyboard-face-seeboard-marks");
    ASSERT_TRUE (marked.isValid());

    // A voice marker is a key wide and square: its round mark shows bright in its middle, its field darker at its
    // corners. On a white key it stands one and a half sides above the foot, on a black key above the black key's foot.
    const float side = 0.95f * keyPitch;
    const auto markerCentre = [&] (float whiteKeys, float foot) {
        return juce::Point<int> ((int) (whiteKeys * keyPitch + 0.5f * side), (int) (foot - side));
    };
    for (const auto centre : { markerCentre (9.0f, keyTop + keyHeight), markerCentre (14.5f, keyTop + 0.63f * keyHeight) })
    {
        const int corner = Grey (marked, centre.x - (int) (0.4f * side), centre.y - (int) (0.4f * side));
        EXPECT_GE (Grey (marked, centre.x, centre.y), corner + 40) << centre.x;
    }
    // Each octave's C carries a dark dot low on the key, at 0.068 of the octave across and 0.913 down.
    const int dotY = (int) (keyTop + 0.913f * keyHeight);
    for (int o = 0; o < 3; ++o)
    {
        const int dotX = (int) ((7.0f * (float) o + 0.48f) * keyPitch);
        EXPECT_LE (Grey (marked, dotX, dotY) + 40, Grey (marked, dotX + 10, dotY)) << o;
    }

    keyboard.typeSelector.DoAction (KeyboardModule::keyboard);
    ASSERT_TRUE (face.Play ({}));
    const juce::Image lit = face.Shot ("keyboard-face-keyboard-lit");
    ASSERT_TRUE (lit.isValid());
    // No octave dots and no markers; the foot of the sounding white key lights, a silent one's does not.
    EXPECT_NEAR (Grey (lit, (int) (0.48f * keyPitch), dotY), Grey (lit, (int) (0.48f * keyPitch) + 10, dotY), 15);
    const int footY = (int) (keyTop + 0.94f * keyHeight);
    EXPECT_GE (Grey (lit, (int) (9.5f * keyPitch), footY), Grey (marked, (int) (9.5f * keyPitch), footY) + 40);
    EXPECT_NEAR (Grey (lit, (int) (11.5f * keyPitch), footY), Grey (marked, (int) (11.5f * keyPitch), footY), 10);
}

TEST (KeyboardFaces, TheFlatLookDrawsPlainerKeys)
{
    // Black key 0 starts at x 18.4: its left tenth is the key's rim. White key 2's shading stroke lies at 0.93 of
    // the height.
    const auto sample = [] (bool flat, int& rim, int& stroke) {
        KeyboardFaceAPI api (host);
        api.style.flatLook = flat ? 1 : 0;
        KeyboardProcessor processor (api, host, LoadData {});
        processor.GetKeyboard().SetType (KeyboardModule::keyboard);
        Step (processor);
        FaceSnapshot face (processor, 900, 160);
        ASSERT_TRUE (face.Play ({}));
        const juce::Image shot = face.Shot (flat ? "keyboard-face-keyboard-flat" : "keyboard-face-keyboard-relief");
        ASSERT_TRUE (shot.isValid());
        rim = Grey (shot, (int) (0.5f * keyPitch + 1.5f), 40);
        stroke = Grey (shot, (int) (2.5f * keyPitch), (int) (keyTop + 0.93f * keyHeight));
    };
    int reliefRim = 0, reliefStroke = 0, flatRim = 0, flatStroke = 0;
    sample (false, reliefRim, reliefStroke);
    sample (true, flatRim, flatStroke);
    EXPECT_GE (flatRim, reliefRim + 40);
    EXPECT_GE (flatStroke, reliefStroke + 20);
}

// Chord naming against a chosen major key, the spelling of scale notes, and the log view's text handling.
#include "modules/sequencing/ChordNameModule.h"
#include "modules/sequencing/LogModule.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"
#include "ui/render/SecretTexture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <map>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 6;
    // Keys with A = 0.
    constexpr int32_t cMajor = 3;

    // Builds a frame with one voice per pitch, numbered from 1. Each pitch goes in twice, cut to
    // an integer and exact: 63.5 is stored as 63 and 63.5. The count is not checked, so the list
    // has to fit into the frame's voices.
    SkelmorFrame Sounding (std::initializer_list<float> pitches)
    {
        SkelmorFrame frame;
        int32_t nid = 1;
        for (const float pitch : pitches)
            frame.voices[frame.count++] = ScriptedVoice ({ 0, nid++, 2, -1, (int32_t) pitch, pitch, 60.0f, 60.0f });
        return frame;
    }

    // Runs one frame through the module and reads the name it left. The module has to hand back
    // the very frame it was given, and an empty list is processed too, so silence can clear the
    // previous name.
    std::string Named (ChordNameModule& module, std::initializer_list<float> pitches)
    {
        SkelmorFrame frame = Sounding (pitches);
        EXPECT_EQ (module.Process (nullptr, &frame, nullptr), &frame);
        return module.ChordName();
    }

    // A module API whose log queue hands out a text.
    class LogAPI : public CabledModuleAPI
    {
    public:
        using CabledModuleAPI::CabledModuleAPI;
        // Gives one character per call and leaves c untouched at the end. The text stays in
        // queued, so next tells a test how far the module has read.
        bool ReadLogCharacter (char& c) override
        {
            if (next >= queued.size())
                return false;
            c = queued[next++];
            return true;
        }
        std::string queued;
        size_t next = 0;
    };

    // The same, with drawing textures, for the log view's layout.
    class DrawingLogAPI : public LogAPI
    {
    public:
        using LogAPI::LogAPI;
        // The vector owns the textures. Each lives in its own allocation, so pointers already
        // handed out stay valid when the vector grows.
        Texture* CreateTexture (int) override
        {
            textures.push_back (std::make_unique<SecretTexture>());
            return textures.back().get();
        }
        std::vector<std::unique_ptr<SecretTexture>> textures;
    };

    class FrameLoop final : public RenderLoop
    {
    public:
        int32_t GetFrameCount() const override { return 0; }
    };
}

TEST (ChordNaming, ChordsInAKey)
{
    struct Case
    {
        int32_t key;
        std::initializer_list<float> pitches;
        const char* name;
    };
    // Pitch 60 is C, and the key can decide between readings of the same notes: 57 and 64 (A and
    // E) are "Esus4" in C major but "A" in key 0. Octaves and duplicates fold together, so 52, 64,
    // 64 is just "E", while six neighbouring semitones get no name.
    const Case cases[] = {
        { cMajor, { 57.0f, 60.0f, 64.0f }, "C6" },
        { cMajor, { 60.0f, 64.0f, 67.0f }, "C" },
        { cMajor, { 62.0f, 65.0f, 69.0f, 72.0f }, "Dm7" },
        { cMajor, { 59.0f, 60.0f, 61.0f, 62.0f, 63.0f }, "CmMaj9" },
        { cMajor, { 57.0f, 64.0f }, "Esus4" },
        { 0, { 57.0f, 64.0f }, "A" },
        { cMajor, { 60.0f, 61.0f, 62.0f, 63.0f, 64.0f, 65.0f }, "" },
        { cMajor, { 64.0f }, "E" },
        { cMajor, { 52.0f, 64.0f, 64.0f }, "E" },
        // C with the intervals 2, 7, 11 and 2, 5, 7, 11 above it.
        { cMajor, { 60.0f, 62.0f, 67.0f, 71.0f }, "Cmaj7sus2" },
        { cMajor, { 60.0f, 62.0f, 65.0f, 67.0f, 71.0f }, "Cmaj9sus4" },
        // Exactly half-way counts upward: 63.5 is E, so C E G.
        { cMajor, { 60.0f, 63.5f, 67.0f }, "C" },
        { cMajor, { 60.0f, 63.49f, 67.0f }, "Cm" },
        // The root's spelling never follows the key.
        { 4, { 61.0f }, "C#" },
        { 6, { 63.0f }, "Eb" },
        { cMajor, {}, "" },
    };
    CabledModuleAPI api (host);
    ChordNameModule module (api);
    EXPECT_EQ (module.Key(), cMajor);
    for (const auto& c : cases)
    {
        // One module serves all cases, so the key has to be set each time or the previous case's
        // key would still apply.
        module.SetKey (c.key);
        std::string pitches;
        for (const float p : c.pitches)
            pitches += std::to_string (p) + " ";
        EXPECT_EQ (Named (module, c.pitches), c.name) << pitches << "in key " << c.key;
    }
    EXPECT_EQ (module.keySelector.ItemText (0), "A Major");
    EXPECT_EQ (module.keySelector.ItemText (11), "Ab Major");
    // The selector's item index is the key number itself, counted in semitones from A.
    module.keySelector.DoAction (5);
    EXPECT_EQ (module.Key(), 5);
}

TEST (ChordNaming, TheAudioThreadAllocatesNothing)
{
    CabledModuleAPI api (host);
    ChordNameModule module (api);
    // The frames are built before the counter is reset, so that only allocations inside Process()
    // can count. No warm-up call is made: the very first frame has to do without allocating too.
    SkelmorFrame frames[3] = { Sounding ({ 40.0f, 47.0f, 52.0f, 55.0f, 59.0f, 64.0f }),
                               Sounding ({ 59.0f, 60.0f, 61.0f, 62.0f, 63.0f, 70.0f, 75.0f, 81.0f }), Sounding ({}) };
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        // Taking the frames in turn makes the notes change on every call, from six voices to eight
        // to silence, 100 times each.
        for (int i = 0; i < 300; ++i)
            module.Process (nullptr, &frames[i % 3], nullptr);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

TEST (ScaleNames, SpellingByTheKeysLetters)
{
    const int32_t degrees[7] = { 0, 2, 4, 5, 7, 9, 11 };
    auto scale = [&] (int32_t key) {
        // Turns a key counted from A into a pitch class counted from C: key 6 gives 15 % 12 = 3,
        // which is Eb.
        const int32_t tonic = (key + 9) % 12;
        std::vector<std::string> names;
        // The step fixes the letter and the pitch class only its accidental. In Eb major, step 3
        // is (3 + 5) % 12 = 8 on the letter A, hence "Ab" and not "G#".
        for (int32_t step = 0; step < 7; ++step)
            names.push_back (SpellPitchClass ((tonic + degrees[step]) % 12, step, TonicLetter (key)));
        return names;
    };
    EXPECT_EQ (scale (6), (std::vector<std::string> { "Eb", "F", "G", "Ab", "Bb", "C", "D" }));
    EXPECT_EQ (scale (cMajor), (std::vector<std::string> { "C", "D", "E", "F", "G", "A", "B" }));
    // F# major: its seventh, E sharp, is written "E".
    EXPECT_EQ (scale (9), (std::vector<std::string> { "F#", "G#", "A#", "B", "C#", "D#", "E" }));
    // Step 3 from C is the letter F, pitch class 5; pitch class 1 is four semitones away from it,
    // too far for an accidental.
    EXPECT_EQ (SpellPitchClass (1, 3, 'C'), "?");
    EXPECT_EQ (TonicLetter (4), 'C');
}

TEST (LogView, TheLastSevenLinesInCapitalsWithGaps)
{
    LogAPI api (host);
    LogModule log (api);
    // The character set first.
    auto lines = log.LastLines();
    // Before any log text arrives the module already holds lines of its own, the last of them
    // empty.
    ASSERT_EQ (lines.count, 6);
    EXPECT_EQ (lines.lines[0].size(), 59u);
    EXPECT_EQ (lines.lines[5], "");

    api.queued = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight [x_y~z] ok\n";
    log.TakeLogText();
    // Cuts the stored text down to the lines still shown: of the eight queued, "one" goes and
    // Text() starts at "two".
    log.DropUnseenText();
    lines = log.LastLines();
    ASSERT_EQ (lines.count, 7);
    EXPECT_EQ (lines.lines[0], "two");
    EXPECT_EQ (lines.lines[6], "eight [x_y~z] ok");
    EXPECT_EQ (log.Text().substr (0, 4), "two\n");
    // The stored lines keep their small letters; capitals come only from the glyph lookup, where
    // -1 means a gap.
    EXPECT_EQ (LogModule::GlyphIndex ('e'), LogModule::GlyphIndex ('E'));
    for (const char gap : { '[', ']', '_', '~', '{' })
        EXPECT_EQ (LogModule::GlyphIndex (gap), -1) << gap;
    EXPECT_EQ (LogModule::GlyphIndex (' '), 0);
    EXPECT_EQ (LogModule::GlyphIndex ('Z'), LogModule::glyphCount - 1);
}

// Each glyph of a log line takes its own width, so wide capitals get more room than narrow ones; a line longer
// than the panel ends at its edge instead of running on under the keyboard's reel.
TEST (LogView, GlyphsTakeTheirOwnWidthAndLinesEndAtThePanelsEdge)
{
    DrawingLogAPI api (host);
    LogModule log (api);
    api.queued = "iiii\nWWWW\n" + std::string (400, 'M') + "\n";
    FrameLoop loop;
    const Sprite area { 10.0f, 20.0f, 300.0f, 70.0f };
    // Render() fetches the queued text by itself; nothing has called TakeLogText() before.
    log.Render (area, MouseState {}, loop);

    // Groups the glyph sprites by line: the area is 70 high for seven lines, so each takes 10.
    // Sprites as wide as the area are no glyphs and are skipped.
    std::map<long, std::vector<Sprite>> rows;
    for (const auto& s : loop.layers[0])
        if (s.w < area.w)
            rows[std::lround ((s.y - area.y) / 10.0f)].push_back (s);
    ASSERT_EQ (rows.size(), 3u);
    // Three lines fill the lowest rows, 4 to 6, and the rows above them stay empty.
    const auto& narrow = rows[4];
    const auto& wide = rows[5];
    const auto& cut = rows[6];
    ASSERT_EQ (narrow.size(), 4u);
    ASSERT_EQ (wide.size(), 4u);
    EXPECT_GT (wide[1].x - wide[0].x, 2.0f * (narrow[1].x - narrow[0].x));
    for (size_t i = 1; i < wide.size(); ++i)
        EXPECT_FLOAT_EQ (wide[i].x - wide[i - 1].x, wide[1].x - wide[0].x);
    ASSERT_GT (cut.size(), 10u);
    ASSERT_LT (cut.size(), 400u);
    const float step = cut[1].x - cut[0].x;
    // The cells reach a little past the advance for the ink's smoothed edge.
    EXPECT_LE (cut.back().x + cut.back().w, area.x + area.w + 0.1f * cut.back().h);
    // One more glyph would have crossed the right edge at 310, so the line is not cut too early
    // either.
    EXPECT_GT (cut.back().x + step + cut.back().w, area.x + area.w);
    for (const auto& s : cut)
        EXPECT_FLOAT_EQ (s.h, 10.0f);
}

TEST (LogView, TheBufferStaysBelowItsSize)
{
    LogAPI api (host);
    LogModule log (api);
    for (int i = 0; i < 4000; ++i)
        api.queued += "line " + std::to_string (i) + "\n";
    while (api.next < api.queued.size())
    {
        const size_t before = api.next;
        log.TakeLogText();
        EXPECT_LT (log.Text().size(), (size_t) LogModule::bufferSize);
        log.DropUnseenText();
        // Every round has to read something; otherwise the loop would never end.
        ASSERT_GT (api.next, before);
    }
    const auto lines = log.LastLines();
    ASSERT_EQ (lines.count, 7);
    EXPECT_EQ (lines.lines[6], "line 3999");
}

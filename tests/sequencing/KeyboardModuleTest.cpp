// The keyboard module's note step: the saved type and its default by patch name, the lowest key from the tuning,
// the mouse-played note and its ring, pitch trails and the string view.
#include "modules/sequencing/KeyboardModule.h"

#include "tests/notes/NoteProcessorHarness.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 33;

    // Each override reads or fills a public member, so a test can change the patch name or a
    // string before it builds the processor and look at the recorded calls afterwards.
    class KeyboardAPI : public CabledModuleAPI
    {
    public:
        using CabledModuleAPI::CabledModuleAPI;
        const std::string* GetPatchName() override { return &patchName; }
        // A string number outside 0 to 5 gives 0 instead of reading past the table.
        int32_t GetStringTuning (int string) override { return string >= 0 && string < 6 ? tuning[string] : 0; }
        // Levels are appended rather than overwritten, so a test can check the order and the
        // number of calls as well as the last level.
        void SetLogVerbosity (int level) override { verbosity.push_back (level); }

        std::string patchName = "Clean";
        int32_t tuning[6] { 40, 45, 50, 55, 59, 64 };
        std::vector<int> verbosity;
    };

    // Scripted voices with ids from 100 and keys from 50, one semitone apart. Strings run 0 to 5
    // and wrap, so with eight voices the last two share strings 0 and 1. None has string -1, which
    // is how MouseVoice tells the mouse note from these.
    SkelmorFrame Voices (int32_t count, int32_t age)
    {
        SkelmorFrame frame;
        for (int32_t i = 0; i < count; ++i)
            frame.voices[frame.count++] = ScriptedVoice ({ 0, 100 + i, age, i % 6, 50 + i, 50.0f + (float) i, 60.0f, 60.0f });
        return frame;
    }

    // Runs one block and hands back a reference to the frame ProcessBlock returned. Copy out what
    // must outlast the next step, as the mouse-note test does with the id.
    const SkelmorFrame& Step (KeyboardProcessor& processor, SkelmorFrame& in)
    {
        AudioBlock audio (AudioBlock::mono, 128);
        bool extra = false;
        return *processor.ProcessBlock (audio, &in, &extra);
    }

    // Both the key and string -1 must match, since a scripted voice may hold the same key. The
    // pointer leads into the given frame; nullptr means the mouse note is not in it.
    const SkelmorFrame::Voice* MouseVoice (const SkelmorFrame& frame, int32_t key)
    {
        for (int32_t v = 0; v < frame.count; ++v)
            if (frame.voices[v].string == -1 && frame.voices[v].key == key)
                return &frame.voices[v];
        return nullptr;
    }
}

TEST (Keyboard, TheTypeIsSavedAndTheLogViewIsNeverRestored)
{
    struct Case
    {
        const char* patch;
        std::string settings;
        int32_t type;
    };
    // Without settings the patch name decides, whatever its case, and a saved type outranks the
    // name: "Grand Piano" with type 2 stays a fretboard. Type 4 is the log view and comes back as
    // the guitar scales; a word in place of a number gives the keyboard, not the default by name.
    const Case cases[] = {
        { "Clean", "", KeyboardModule::seeboard },
        { "My PIANO set", "", KeyboardModule::keyboard },
        { "organ pads", "", KeyboardModule::keyboard },
        { "Grand Piano", "type : 2\n", KeyboardModule::fretboard },
        { "Clean", "type : 4\n", KeyboardModule::guitarScales },
        { "Clean", "type : word\n", KeyboardModule::keyboard },
    };
    for (const auto& c : cases)
    {
        KeyboardAPI api (host);
        api.patchName = c.patch;
        auto processor = c.settings.empty() ? std::make_unique<KeyboardProcessor> (api, host, LoadData {})
                                            : Loaded<KeyboardProcessor> (api, c.settings, host);
        EXPECT_EQ (processor->GetKeyboard().GetType(), c.type) << c.patch << " " << c.settings;
        // Restoring a saved log view must not touch the verbosity either.
        EXPECT_TRUE (api.verbosity.empty());
        EXPECT_EQ (processor->GetDisplayName(), "Keyboard");
        const std::string saved = Saved (*processor);
        // What is saved is the type in use, so settings that said 4 are written back as 3.
        EXPECT_NE (saved.find ("type : " + std::to_string (c.type)), std::string::npos) << saved;
        EXPECT_FLOAT_EQ (api.own[KeyboardModule::scrollParameter].value, 0.5f);
    }
    // Choosing the log view raises the log's verbosity; leaving it lowers it again.
    KeyboardAPI api (host);
    KeyboardProcessor processor (api, host, LoadData {});
    processor.GetKeyboard().typeSelector.DoAction (KeyboardModule::logTrouble);
    processor.GetKeyboard().typeSelector.DoAction (KeyboardModule::fretboard);
    EXPECT_EQ (api.verbosity, (std::vector<int> { 1, 0 }));
    EXPECT_EQ (processor.GetKeyboard().typeSelector.ItemText (3), "GUITAR SCALES");
    // The five types are items 0 to 4; an index past them gives an empty text.
    EXPECT_EQ (processor.GetKeyboard().typeSelector.ItemText (5), "");
}

TEST (Keyboard, TheLowestKeyFollowsTheLowestString)
{
    // The lowest key is the open string rounded down to a multiple of 12, but at least 12: 40
    // gives 3 × 12 = 36, while 5 would give 0 and is held at 12. Only the first entry names
    // std::pair, which sets the element type for the rest.
    for (const auto& [open, lowest] : { std::pair { 40, 36 }, { 28, 24 }, { 36, 36 }, { 5, 12 } })
    {
        KeyboardAPI api (host);
        api.tuning[0] = open;
        KeyboardProcessor processor (api, host, LoadData {});
        SkelmorFrame none;
        Step (processor, none);
        EXPECT_EQ (processor.GetKeyboard().LowestKey(), lowest) << open;
    }
}

TEST (Keyboard, TheMouseNoteKeepsItsIdUntilTheKeyChangesAndWaitsForRoom)
{
    KeyboardAPI api (host);
    KeyboardProcessor processor (api, host, LoadData {});
    auto& keyboard = processor.GetKeyboard();
    SkelmorFrame two = Voices (2, 2);
    ASSERT_TRUE (keyboard.PushMouseNote ({ 60, 60.0f, 64.0f, 0.5f }));
    const auto& first = Step (processor, two);
    ASSERT_EQ (first.count, 3);
    const auto* played = MouseVoice (first, 60);
    ASSERT_NE (played, nullptr);
    // Kept as a value, because the frame behind the reference may change in the next step.
    const int32_t nid = played->nid;
    EXPECT_EQ (played->age, 1);
    EXPECT_FLOAT_EQ (played->strike, 64.0f);
    // The same key pressed deeper keeps the voice.
    ASSERT_TRUE (keyboard.PushMouseNote ({ 60, 60.0f, 100.0f, 0.2f }));
    const auto& again = Step (processor, two);
    ASSERT_NE (MouseVoice (again, 60), nullptr);
    EXPECT_EQ (MouseVoice (again, 60)->nid, nid);
    EXPECT_FLOAT_EQ (MouseVoice (again, 60)->NewestPressure(), 100.0f);
    // Another key is a new voice.
    ASSERT_TRUE (keyboard.PushMouseNote ({ 62, 62.0f, 64.0f, 0.5f }));
    const auto& moved = Step (processor, two);
    ASSERT_NE (MouseVoice (moved, 62), nullptr);
    EXPECT_NE (MouseVoice (moved, 62)->nid, nid);
    // There is one mouse voice at a time: the old key leaves in the same block in which the new
    // one enters.
    EXPECT_EQ (MouseVoice (moved, 60), nullptr);
    const int32_t movedId = MouseVoice (moved, 62)->nid;
    // Eight voices sounding: the mouse note stays out of the frame but lives on, and joins when a place is free.
    SkelmorFrame eight = Voices (8, 2);
    EXPECT_EQ (Step (processor, eight).count, 8);
    EXPECT_EQ (MouseVoice (Step (processor, eight), 62), nullptr);
    const auto& room = Step (processor, two);
    ASSERT_NE (MouseVoice (room, 62), nullptr);
    EXPECT_EQ (MouseVoice (room, 62)->nid, movedId);
    // A release ends it.
    ASSERT_TRUE (keyboard.PushMouseNote ({ 62, 0.0f, 0.0f, 0.0f }));
    EXPECT_EQ (Step (processor, two).count, 2);
}

TEST (Keyboard, AFullMouseRingDropsTheNewEvent)
{
    KeyboardAPI api (host);
    KeyboardProcessor processor (api, host, LoadData {});
    auto& keyboard = processor.GetKeyboard();
    int32_t accepted = 0;
    // No step runs during the pushes, so nothing empties the ring. Only the first event has a
    // strike above 0 and is a press; the others are releases.
    for (int32_t i = 0; i < 150; ++i)
        accepted += keyboard.PushMouseNote ({ 40 + i % 20, 40.0f, i == 0 ? 64.0f : 0.0f, 0.5f }) ? 1 : 0;
    // One place fewer than the capacity can be filled.
    EXPECT_EQ (accepted, KeyboardModule::ringCapacity - 1);
    // The first event, a press, was kept; every release after it too, so the note ends.
    SkelmorFrame none;
    EXPECT_EQ (Step (processor, none).count, 0);
    // The single step above emptied the whole ring, so there is room again.
    EXPECT_TRUE (keyboard.PushMouseNote ({ 50, 50.0f, 64.0f, 0.5f }));
    const auto& out = Step (processor, none);
    ASSERT_EQ (out.count, 1);
    EXPECT_EQ (out.voices[0].key, 50);
}

TEST (Keyboard, TrailsAndStrings)
{
    KeyboardAPI api (host);
    KeyboardProcessor processor (api, host, LoadData {});
    auto& keyboard = processor.GetKeyboard();
    SkelmorFrame nine = Voices (8, 1);
    Step (processor, nine);
    int32_t busy = 0;
    for (int32_t t = 0; t < KeyboardModule::trailCount; ++t)
        busy += keyboard.TrailSlot (t).nid != 0 ? 1 : 0;
    // Each voice at age 1 claims a trail of its own.
    EXPECT_EQ (busy, 8);
    // A ninth new note finds no trail.
    SkelmorFrame more = Voices (8, 2);
    more.voices[more.count++] = ScriptedVoice ({ 0, 999, 1, 1, 70, 70.0f, 60.0f, 60.0f });
    Step (processor, more);
    for (int32_t t = 0; t < KeyboardModule::trailCount; ++t)
        EXPECT_NE (keyboard.TrailSlot (t).nid, 999);

    // A string bent down by more than half a semitone shows one fret lower.
    SkelmorFrame bent;
    // String 0 is open at 40. Pitch 44.4 is nearest to 44, so the string shows fret 4 with a bend
    // of 0.4, although the key still says 45.
    bent.voices[bent.count++] = ScriptedVoice ({ 0, 5, 2, 0, 45, 44.4f, 60.0f, 60.0f });
    bent.voices[bent.count++] = ScriptedVoice ({ 0, 6, 2, 1, 45, 45.0f, 60.0f, 60.0f });
    Step (processor, bent);
    // A finger is drawn halfway between two wires. For fret 4 the wires stand at about 0.325 and
    // 0.409, which puts it near 0.367.
    const auto fretMiddle = [] (int32_t fret) {
        const auto wire = [] (int32_t m) { return (float) ((1.0 - std::exp (-(m + 0.4) / 16.0)) * 1.7); };
        return 0.5f * (wire (fret - 1) + wire (fret));
    };
    EXPECT_FLOAT_EQ (keyboard.String (0).x, fretMiddle (4));
    EXPECT_NEAR (keyboard.String (0).bend, 0.4f, 1e-5f);
    // Key 45 on a string open at 45 is fret 0, which has no wire before it and takes a fixed place
    // instead.
    EXPECT_FLOAT_EQ (keyboard.String (1).x, 0.04f);
    EXPECT_FALSE (keyboard.String (2).sounding);
}

TEST (Keyboard, TheNoteStepAllocatesNothing)
{
    KeyboardAPI api (host);
    KeyboardProcessor processor (api, host, LoadData {});
    auto& keyboard = processor.GetKeyboard();
    keyboard.SetType (KeyboardModule::guitarScales);
    std::vector<SkelmorFrame> frames;
    // The frames are built before the counter is reset, so their own allocations stay out of the
    // count. Every fourth one has age 1, which brings the start of new notes into the measured
    // run.
    for (int32_t b = 0; b < 16; ++b)
        frames.push_back (Voices (8, b % 4 == 0 ? 1 : 2));
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int32_t b = 0; b < 400; ++b)
        {
            // Presses and releases alternate every ten blocks: block 0 presses, block 10 releases.
            // The push happens inside the audio thread scope, so it may not allocate either.
            if (b % 10 == 0)
                keyboard.PushMouseNote ({ 60 + b % 7, 60.0f, b % 20 == 0 ? 64.0f : 0.0f, 0.5f });
            Step (processor, frames[(size_t) b % frames.size()]);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

TEST (Keyboard, TrailsLieOverTheKeysTheyPlayed)
{
    // Five octaves of seven white keys make 35 across the width; c is the middle of the first key,
    // which fills 0.95 of its share.
    const float n = 35.0f;
    const float c = 0.95f * 0.5f / n;
    struct Case
    {
        float pitch;
        float x;
    };
    // Key 37 lies half a white key on from 36, and 36.5 halfway between those two. E 40 is two
    // white keys along, C 48 seven. Pitches off the piano give 1; so does 95.5, whose upper
    // neighbour 96 is already past the last key.
    const Case cases[] = { { 36.0f, c }, { 37.0f, c + 0.5f / n }, { 36.5f, c + 0.25f / n }, { 48.0f, c + 7.0f / n },
                           { 40.0f, c + 2.0f / n }, { 35.0f, 1.0f }, { 96.0f, 1.0f }, { 95.5f, 1.0f } };
    for (const auto& [pitch, x] : cases)
        EXPECT_FLOAT_EQ (KeyboardModule::KeyboardPosition (pitch, 36, 5), x) << pitch;

    KeyboardAPI api (host);
    KeyboardProcessor processor (api, host, LoadData {});
    SkelmorFrame frame;
    frame.voices[frame.count++] = ScriptedVoice ({ 0, 7, 1, 2, 48, 48.0f, 60.0f, 60.0f });
    Step (processor, frame);
    // The first step, at age 1, claims the trail; the second carries the same voice on.
    frame.voices[0].age = 2;
    Step (processor, frame);
    const auto& keyboard = processor.GetKeyboard();
    int32_t slot = -1;
    for (int32_t t = 0; t < KeyboardModule::trailCount; ++t)
        slot = keyboard.TrailSlot (t).nid == 7 ? t : slot;
    // Stops here if no trail holds id 7, as the slot is used as an index below.
    ASSERT_GE (slot, 0);
    for (int32_t i = 0; i < KeyboardModule::trailPointCount; ++i)
    {
        // Points are stored as x, y pairs. The pitch never moved from 48, so all share one x,
        // seven white keys from the first.
        EXPECT_FLOAT_EQ (keyboard.TrailPoints (slot)[2 * i], c + 7.0f / n);
        // The height must fall between 0.1 + 0.7 × 0.97 = 0.779 and 0.1 + 0.7 × 0.99 = 0.793.
        EXPECT_GT (keyboard.TrailPoints (slot)[2 * i + 1], 0.1f + 0.7f * (1.0f - 1.5f / 50.0f));
        EXPECT_LE (keyboard.TrailPoints (slot)[2 * i + 1], 0.1f + 0.7f * (1.0f - 0.5f / 50.0f));
    }
}

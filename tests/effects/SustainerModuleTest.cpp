/*
 * Tests the sustainer from its parameters and saved text to the notes, string levels, meters and
 * allocations of its audio path. SustainerRig holds a processor with its api and drives it a block
 * at a time: Run takes a frame of notes, with a string plane or a mono block, and returns the
 * frame that comes out. SavedState turns lines of text into the LoadData a rig can start from, and
 * Saved turns a rig back into such lines. Held notes, engine voices and the display live on
 * between blocks, so the order of Run calls and parameter changes within a test matters.
 */
#include "modules/effects/sustainer/SustainerModule.h"

#include "modules/catalogue/ModuleKinds.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/notes/HalvekSustainerProcessor.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/StringFrameGenerator.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 6;

    SkelmorModule* BuildSustainer (ModuleAPI& api, int32_t mode) { return new SustainerModule (api, mode); }

    // A parsed state block of the module's saved lines.
    struct SavedState
    {
        // The closing brace is appended directly, so non-empty lines must end in a newline. An
        // empty string gives a block with no keys.
        explicit SavedState (const std::string& lines) : text ("host 6 : Halvek Sustainer\n{\n" + lines + "}")
        {
            // The parser is handed pointers into text and pool. Both are declared before it, so
            // they are built earlier and destroyed later than the parser.
            parser = std::make_unique<TextTreeParser> (text.data(), (int32_t) text.size(), &pool);
            data.state = parser->ParseNode (nullptr);
        }
        std::string text;
        TextTreePool pool;
        std::unique_ptr<TextTreeParser> parser;
        LoadData data;
    };

    // Member order matters here: api is built first because the processor takes it, and module is
    // a reference fetched from the finished processor.
    struct SustainerRig
    {
        explicit SustainerRig (int32_t mode = 0, const LoadData& state = {})
            : processor (api, host, state, mode, BuildSustainer),
              module (static_cast<SustainerModule&> (*processor.GetModule()))
        {
            // 128 samples at 44100 Hz last 2.9 ms, the same step that Frame gives as its default
            // msPerStep.
            processor.PrepareModule (44100, 128);
        }

        // The text starts with the first key, without the header and braces that SavedState adds,
        // so it can be passed straight to a SavedState.
        std::string Saved()
        {
            ByteBuffer writer;
            processor.SaveState (writer, nullptr, false);
            int32_t depth = 0;
            return FormatIndentedText (writer, depth);
        }

        // One block: a string plane when given, else a mono block.
        SkelmorFrame* Run (SkelmorFrame& frame, const StringBuffer* strings = nullptr)
        {
            if (strings != nullptr)
            {
                // The block points at the rig's own copy, so the caller's record stays as
                // generated, and a test can look at the plane through rig.block after the call.
                plane = *strings;
                block.count = (int32_t) strings->count;
                block.stringPlane = &plane;
                block.layout = AudioBlock::sixStrings;
            }
            else
            {
                block.layout = AudioBlock::mono;
                block.count = 128;
                // The length is set twice, on the block and on its mono buffer, and the two must
                // agree.
                block.GetMono()->count = 128;
            }
            return processor.ProcessBlock (block, &frame, &extra);
        }

        FaceModuleAPI api { host };
        HalvekSustainerProcessor processor;
        SustainerModule& module;
        StringBuffer plane;
        AudioBlock block;
        bool extra = false;
    };

    // Builds a note one step old whose pitch is exactly its key. Pressure goes through PushHistory
    // as well as into strike, because the tests read it back with NewestPressure.
    SkelmorFrame::Voice Note (int32_t nid, int32_t key, float pressure)
    {
        SkelmorFrame::Voice v;
        v.nid = nid;
        v.key = key;
        v.inputPitch = (float) key;
        v.age = 1;
        v.strike = pressure;
        PushHistory (v.pitch, v.pitchHead, (float) key);
        PushHistory (v.pressure, v.pressureHead, pressure);
        PushHistory (v.brightness, v.brightnessHead, 0.5f);
        // Harmonics start at 1, so a level read later is itself the total decay factor.
        for (auto& h : v.harmonics)
            h.level = 1.0f;
        return v;
    }

    // Copies the notes in the order given and counts them; the list must fit in frame.voices. An
    // empty list stands for a block in which the tracker hears nothing.
    SkelmorFrame Frame (std::initializer_list<SkelmorFrame::Voice> voices, float msPerStep = 2.9f)
    {
        SkelmorFrame frame;
        for (const auto& v : voices)
            frame.voices[frame.count++] = v;
        frame.msPerStep = msPerStep;
        return frame;
    }

    // Looks at the first count voices and returns nullptr when the id is absent. The pointer leads
    // into the given frame, so use it before that frame changes.
    const SkelmorFrame::Voice* FindNote (const SkelmorFrame& frame, int32_t nid)
    {
        for (int v = 0; v < frame.count; ++v)
            if (frame.voices[v].nid == nid)
                return &frame.voices[v];
        return nullptr;
    }

    // Supplies the frame count a RenderLoop asks for, so that Render can run without a window and
    // leave its sprites in layers for the test to inspect.
    class BareLoop final : public RenderLoop
    {
    public:
        int32_t GetFrameCount() const override { return 0; }
    };
}

TEST (SustainerModule, DefaultsTextsAndSavedKeysByMode)
{
    struct Case
    {
        int32_t mode;
        float enable, decay;
        const char* firstLine;
    };
    const Case cases[] = { { 0, 1.0f, 0.25f, "enable : 1.00" },
                           { 1, 0.0f, 0.0f, "legacy_name : sustainer" },
                           { 2, 0.0f, 0.0f, "legacy_name : freeze" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        SustainerRig rig (c.mode);
        EXPECT_EQ (rig.api.own[0].value, c.enable);
        EXPECT_EQ (rig.api.own[1].value, c.decay);
        // Comparing bits instead of values makes even a last-digit change of these defaults fail.
        EXPECT_EQ (std::bit_cast<uint32_t> (rig.api.own[2].value), 0x3f0b9510u);
        EXPECT_EQ (std::bit_cast<uint32_t> (rig.api.own[3].value), 0x3ee00404u);
        EXPECT_EQ (rig.api.own[4].value, 0.5f);
        EXPECT_EQ (rig.api.own[6].value, 0.0f);
        EXPECT_EQ (rig.module.GetLegacyName(), c.mode);
        const auto saved = rig.Saved();
        EXPECT_EQ (saved.substr (0, std::string (c.firstLine).size()), c.firstLine);
        EXPECT_EQ (saved.find ("decay_curve"), std::string::npos);
        EXPECT_EQ (saved.find ("legacy_name") != std::string::npos, c.mode != 0);
        // Searching for both lines as one piece also proves that they are neighbours, with no
        // other key saved between them.
        EXPECT_NE (saved.find ("\nthreshold : 0.50\nfreeze : 0.00\n"), std::string::npos);
    }
    SustainerRig rig;
    const std::pair<int, const char*> texts[] = { { 1, "3.0 dB/s" }, { 2, "60 ms" }, { 3, "150 ms" },
                                                  { 4, "-36.0 dBFS" }, { 6, "OFF" } };
    for (const auto& [index, text] : texts)
        EXPECT_EQ (rig.module.ParameterText (index, rig.api.own[(size_t) index].value), text) << index;
    // The laws at their ends.
    EXPECT_EQ (rig.module.ParameterText (2, 1.0f), "150 ms");
    EXPECT_EQ (rig.module.ParameterText (3, 1.0f), "2000 ms");
    EXPECT_EQ (rig.module.ParameterText (4, 1.0f), "-12.0 dBFS");
}

TEST (SustainerModule, OlderStatesAndRoundTrips)
{
    struct Case
    {
        const char* lines;
        bool piano;
        float enable, decay, freeze;
    };
    // The two piano rows show that release is accepted as 40 or as 0.4, both giving a decay of
    // 0.4; without the key it is 0.5. A freeze state turns freeze on but leaves enable at 0 unless
    // enabled is present. In the last row there is no kind, so release has no effect and decay
    // stays 0.
    const Case cases[] = {
        { "kind : piano\nrelease : 40\n", true, 0.0f, 0.4f, 0.0f },
        { "kind : piano\nrelease : 0.4\n", true, 0.0f, 0.4f, 0.0f },
        { "kind : piano\n", true, 0.0f, 0.5f, 0.0f },
        { "kind : freeze\n", false, 0.0f, 0.0f, 1.0f },
        { "kind : freeze\nenabled : 1\n", false, 1.0f, 0.0f, 1.0f },
        { "enabled : 0.7\nrelease : 40\n", false, 0.7f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lines);
        SavedState state (c.lines);
        SustainerRig rig (0, state.data);
        EXPECT_EQ (rig.module.UsesPianoDecayCurve(), c.piano);
        // The rig is built in mode 0, yet an older state gives legacy name 1 whatever its kind,
        // even for freeze.
        EXPECT_EQ (rig.module.GetLegacyName(), 1);
        EXPECT_FLOAT_EQ (rig.api.own[0].value, c.enable);
        EXPECT_FLOAT_EQ (rig.api.own[1].value, c.decay);
        EXPECT_FLOAT_EQ (rig.api.own[6].value, c.freeze);
        EXPECT_EQ (rig.api.states[0], 4);
        // The rest come back to their defaults.
        EXPECT_EQ (std::bit_cast<uint32_t> (rig.api.own[2].value), 0x3f0b9510u);
    }

    SavedState piano ("kind : piano\n");
    SustainerRig rig (0, piano.data);
    EXPECT_EQ (rig.module.ParameterText (1, 0.0f), "0.01 s");
    // On the piano curve the text is a time while DecayOf gives a rate: 6000 dB/s for 0.01 s is a
    // fall of 60 dB.
    EXPECT_DOUBLE_EQ (rig.module.DecayOf (0.0f), 6000.0);
    EXPECT_EQ (rig.module.ParameterText (1, 0.5f), "2.50 s");

    // An older switch wired to another module's knob.
    SavedState wired ("kind : sustainer\nenabled : Knob\n{\nsource : Cable\n{\nhost : 3\nparameter : 2\n}\n}\n");
    SustainerRig cabled (0, wired.data);
    // An older key may hold a nested cable instead of a number. It still lands on parameter 0,
    // with the source parameter 2 kept.
    EXPECT_EQ (cabled.api.own[0].kind, ModulationSource::Cable);
    EXPECT_EQ (cabled.api.own[0].cableHost, CabledModuleAPI::driverHost);
    EXPECT_EQ (cabled.api.own[0].cableParameter, 2);

    // Save, load, save: the same text in every mode, with and without the piano curve.
    for (const int32_t mode : { 0, 1, 2 })
        for (const char* lines : { "", "kind : piano\nrelease : 0.3\n", "decay : 0.8\nthreshold : 0.2\n" })
        {
            SCOPED_TRACE (mode);
            SCOPED_TRACE (lines);
            SavedState first (lines);
            SustainerRig original (mode, first.data);
            const auto saved = original.Saved();
            SavedState second (saved);
            // The mode is handed over again because it reaches the processor as an argument, apart
            // from the saved text.
            SustainerRig restored (mode, second.data);
            EXPECT_EQ (restored.Saved(), saved);
        }
}

TEST (SustainerModule, TheFactoryRowsBuildItInTheirModes)
{
    SkelmorEngine engine;
    // Two names, Sustain and Sustainer, lead to the same mode 1, so both must go on being
    // accepted.
    for (const auto& [name, mode] : { std::pair { "Halvek Sustainer", 0 }, std::pair { "Sustain", 1 },
                                      std::pair { "Sustainer", 1 }, std::pair { "freeze", 2 } })
    {
        SCOPED_TRACE (name);
        CabledModuleAPI api { host };
        juce::String error;
        const auto processor = CreateModuleByName (api, name, LoadData {}, engine, host, error);
        ASSERT_NE (processor, nullptr);
        EXPECT_TRUE (error.isEmpty());
        // The factory returns a more general type. A null cast here or below means the name built
        // some other processor or module.
        auto* node = dynamic_cast<HalvekSustainerProcessor*> (processor.get());
        ASSERT_NE (node, nullptr);
        auto* module = dynamic_cast<SustainerModule*> (node->GetModule());
        ASSERT_NE (module, nullptr);
        EXPECT_EQ (module->GetMode(), mode);
        EXPECT_TRUE (module->IsBeforeInstrument());
    }
}

TEST (SustainerModule, ANoteWhoseStringIsSustainedStaysWithThePressureOfItsLevel)
{
    SustainerRig rig;
    StringFrameGenerator strings (44100);
    // The tracker's note for the string carries the record's id.
    strings.Start ({ 0, 5001, 110.0, 0.1, 30.0 });
    const auto played = Note (5001, 45, 60.0f);
    int sustainedBlocks = 0;
    for (int b = 0; b < 400; ++b)
    {
        const auto record = strings.Next();
        // Asked before Run, so it tells the state after the previous block. In the block where the
        // sustain begins, the played note is still sent and the checks are skipped.
        const bool active = (rig.module.GetEngine().QueryVoice (5001) & 1) != 0;
        // The note ends in the tracker once the sustain has taken over.
        auto frame = active ? Frame ({}) : Frame ({ played });
        const auto* out = rig.Run (frame, &record);
        if (! active)
            continue;
        const auto* note = FindNote (*out, 5001);
        ASSERT_NE (note, nullptr) << b;
        // The level is taken from the block's plane after Run, not from record, so it is the level
        // the string has once the module has processed it.
        const auto& string = rig.block.stringPlane->strings[0];
        ASSERT_EQ (string.id, 5001u);
        const double level = string.entries[string.count - 1].amplitude;
        // Pressure follows the square root of the level: an amplitude of 0.01 gives 200 x 0.1 =
        // 20.
        EXPECT_NEAR (note->NewestPressure(), 200.0 * std::sqrt (level), 1e-3) << b;
        ++sustainedBlocks;
    }
    // Without this the test would pass even if the string had never been sustained, as the loop
    // would skip its checks.
    EXPECT_GT (sustainedBlocks, 100);

    // Switched off, the sustain fades and the note goes with it.
    rig.api.own[0].value = 0.0f;
    bool gone = false;
    // 100 blocks give the fade about 290 ms. The frames sent in are empty, so a note found in the
    // output can come from the sustainer alone.
    for (int b = 0; b < 100 && ! gone; ++b)
    {
        const auto record = strings.Next();
        auto frame = Frame ({});
        gone = FindNote (*rig.Run (frame, &record), 5001) == nullptr;
    }
    EXPECT_TRUE (gone);
}

TEST (SustainerModule, ASustainedStringWithoutItsNoteGetsANewIdFromTheCounter)
{
    SustainerRig rig;
    StringFrameGenerator strings (44100);
    // An id outside the tracker's range: the sustainer draws a note id of its own.
    strings.Start ({ 0, 7, 220.0, 0.1, 30.0 });
    int32_t expected = 0, seen = 0;
    for (int b = 0; b < 300 && seen == 0; ++b)
    {
        const auto record = strings.Next();
        auto frame = Frame ({});
        // The counter is read before Run because Run advances it when it draws an id.
        const int32_t before = NextNoteId.load();
        const auto* out = rig.Run (frame, &record);
        if (out->count > 0)
        {
            // The id keeps the low 28 bits of the counter and sets bit 28: a counter of 5 gives
            // 0x10000005.
            expected = (before & 0x0fffffff) | 0x10000000;
            seen = out->voices[0].nid;
            EXPECT_EQ (NextNoteId.load(), before + 1);
            EXPECT_EQ (out->voices[0].age, 1);
            EXPECT_EQ (out->voices[0].string, -1);
            // 220 Hz is key 57.
            EXPECT_EQ (out->voices[0].key, 57);
        }
    }
    // If no note came out, seen and expected would both still be 0 and the comparison below would
    // pass, so this check is needed too.
    EXPECT_NE (seen, 0);
    EXPECT_EQ (seen, expected);
}

TEST (SustainerModule, WithoutAStringPlaneHeldNotesDecayHoldOrFreeze)
{
    // Decay 0: held at its pressure until a new note drops it.
    {
        SustainerRig rig;
        rig.api.own[1].value = 0.0f;
        auto on = Frame ({ Note (2001, 52, 80.0f) });
        for (int b = 0; b < 5; ++b)
            rig.Run (on);
        for (int b = 0; b < 200; ++b)
        {
            auto off = Frame ({});
            const auto* out = rig.Run (off);
            ASSERT_EQ (out->count, 1) << b;
            ASSERT_FLOAT_EQ (out->voices[0].NewestPressure(), 80.0f);
            // Age goes on counting through the hold: five played blocks, then 6 in the first held
            // one.
            ASSERT_EQ (out->voices[0].age, 6 + b);
        }
        auto next = Frame ({ Note (2002, 55, 70.0f) });
        const auto* out = rig.Run (next);
        ASSERT_EQ (out->count, 1);
        EXPECT_EQ (out->voices[0].nid, 2002);
    }
    // 12 dB/s at 2.9 ms a step: a factor 10^(-12 x 2.9 / 20000) a step, dropped once at 1.
    {
        SustainerRig rig;
        rig.api.own[1].value = 1.0f;
        auto on = Frame ({ Note (2003, 52, 100.0f) });
        rig.Run (on);
        // 12 dB/s over 2.9 ms is 0.0348 dB, and dividing by 20 turns decibels into an amplitude
        // factor of about 0.996.
        const double factor = std::pow (10.0, -12.0 * 2.9 / 20000.0);
        double expected = 100.0;
        int steps = 0;
        for (; steps < 5000; ++steps)
        {
            auto off = Frame ({});
            const auto* out = rig.Run (off);
            expected *= factor;
            if (out->count == 0)
                break;
            ASSERT_NEAR (out->voices[0].NewestPressure(), expected, 1e-3 * expected) << steps;
            ASSERT_NEAR (out->voices[0].harmonics[3].level, std::pow (factor, steps + 1), 1e-3);
        }
        // 40 dB down from 100 at 0.0348 dB a step.
        EXPECT_EQ (steps, (int) std::ceil (40.0 / (12.0 * 2.9 / 1000.0)) - 1);
    }
    // Freeze: held notes stay, new ones are not passed on; leaving freeze drops them.
    {
        SustainerRig rig;
        auto on = Frame ({ Note (2004, 52, 90.0f) });
        rig.Run (on);
        // Freeze goes on after one played block, so note 2004 is already known and is the one
        // kept.
        rig.api.own[6].value = 1.0f;
        for (int b = 0; b < 20; ++b)
        {
            auto other = Frame ({ Note (2005, 57, 90.0f) });
            const auto* out = rig.Run (other);
            ASSERT_EQ (out->count, 1);
            EXPECT_EQ (out->voices[0].nid, 2004);
            EXPECT_FLOAT_EQ (out->voices[0].NewestPressure(), 90.0f);
        }
        rig.api.own[6].value = 0.0f;
        auto empty = Frame ({});
        // At the default decay a held note would fade slowly, so an empty frame at once shows that
        // leaving freeze itself dropped it.
        EXPECT_EQ (rig.Run (empty)->count, 0);
    }
    // At most eight: held notes are added only while fewer than eight sound.
    {
        SustainerRig rig;
        auto many = Frame ({ Note (3001, 40, 90.0f), Note (3002, 41, 90.0f), Note (3003, 42, 90.0f),
                             Note (3004, 43, 90.0f) });
        rig.Run (many);
        SkelmorFrame six = Frame ({});
        // Six new notes leave room for two of the four held ones, taken in order: 3001 and 3002
        // stay, 3003 does not. Decay is at its default here; at 0 the new notes would have dropped
        // the held ones.
        for (int v = 0; v < 6; ++v)
            six.voices[six.count++] = Note (3100 + v, 60 + v, 50.0f);
        rig.Run (six);
        const auto* out = rig.Run (six);
        EXPECT_EQ (out->count, 8);
        EXPECT_NE (FindNote (*out, 3001), nullptr);
        EXPECT_NE (FindNote (*out, 3002), nullptr);
        EXPECT_EQ (FindNote (*out, 3003), nullptr);
    }
}

TEST (SustainerModule, MetersOnASeventyTwoDecibelScaleAndNoneOnATinySprite)
{
    SustainerRig rig;
    SustainDisplaySnapshot snapshot;
    // A full-scale input and a sustain level at -36 dBFS, about 0.0158, put in the third record
    // while the others stay empty.
    snapshot.records[2] = { 77, 45.0f, 1.0f, std::pow (10.0f, -36.0f / 20.0f), SustainDisplayRecord::sustaining };
    snapshot.threshold = -36.0f;
    snapshot.state = 3;
    rig.module.GetDisplay().Publish (snapshot);

    struct Case
    {
        float w, h;
        bool meters;
    };
    // The sizes lie on both sides of one pixel. The meter band is 0.154 of the height, 0.99 at 6.4
    // and 1.02 at 6.6, and 0.95 of the width, 0.95 at 1.0 and 1.05 at 1.1.
    for (const auto& c : { Case { 400.0f, 400.0f, true }, Case { 1.0f, 400.0f, false }, Case { 400.0f, 6.4f, false },
                           Case { 1.1f, 6.6f, true } })
    {
        SCOPED_TRACE (c.w);
        SCOPED_TRACE (c.h);
        BareLoop loop;
        rig.module.renderLoop = &loop;
        Sprite area;
        area.w = c.w;
        area.h = c.h;
        rig.module.Render (area, MouseState {}, loop);
        std::vector<Sprite> bars;
        // Picks out the three meter colours, plus the wide black sprite near the top of the meter
        // band, so that other parts of the face are not taken for meters.
        for (const auto& sprite : loop.layers[0])
            if (sprite.colour == 0xff63ad68 || sprite.colour == 0xffd1cb59 || sprite.colour == 0xff54addb
                || (sprite.colour == 0xff000000 && sprite.meter == 0.0f && sprite.texture != nullptr
                    && sprite.y > 0.3f * c.h && sprite.y < 0.37f * c.h && sprite.w > 0.9f * c.w))
                bars.push_back (sprite);
        if (! c.meters)
        {
            EXPECT_TRUE (bars.empty());
            continue;
        }
        ASSERT_FALSE (bars.empty());
        if (c.w < 100.0f)
            continue;
        // At 400 high the band starts at 145.2 and is 61.6 tall, so -36 dB lies at 145.2 + 30.8 =
        // 176.
        const float dy = 0.363f * c.h, dh = 0.154f * c.h;
        int seen = 0;
        for (const auto& s : bars)
        {
            if (s.colour == 0xff63ad68)
            {
                // A full-scale input lights 0.98 of the first free column.
                EXPECT_NEAR (s.meter, 0.98f, 1e-5f);
                EXPECT_NEAR (s.x, 0.025f * c.w + 0.0125f * 0.95f * c.w, 1e-3f);
                ++seen;
            }
            else if (s.colour == 0xffd1cb59)
            {
                // -36 dB is half the 72 dB scale; the narrow bar beside an input bar.
                EXPECT_NEAR (s.h, 0.5f * dh, 1e-3f);
                EXPECT_NEAR (s.y, dy + 0.5f * dh, 1e-3f);
                EXPECT_NEAR (s.w, 0.05f * 0.95f * c.w, 1e-3f);
                ++seen;
            }
            else if (s.colour == 0xff54addb)
            {
                EXPECT_NEAR (s.y, dy + 0.5f * dh, 1e-3f);
                EXPECT_NEAR (s.h, 0.025f * dh, 1e-3f);
                ++seen;
            }
        }
        // One input bar, one sustain bar and one threshold line: the empty records add nothing.
        EXPECT_EQ (seen, 3);
        // Record 2 is shown in column 0, so columns are given out as strings appear and not by
        // string number.
        EXPECT_EQ (rig.module.GetFaceColumns()[0], 77u);
    }
}

TEST (SustainerModule, AProbeAfterTheSustainerHearsTheNoteGoOnAfterItsStringStops)
{
    SustainerRig rig;
    StringFrameGenerator strings (44100);
    strings.Start ({ 2, 6001, 147.0, 0.1, 30.0 });
    const auto played = Note (6001, 50, 60.0f);
    int continued = 0;
    bool stopped = false;
    for (int b = 0; b < 500; ++b)
    {
        // Once sustained, the string's record and the tracker's note both end.
        if (! stopped && (rig.module.GetEngine().QueryVoice (6001) & 1) != 0)
        {
            // Stopping the string and emptying the frames removes both sources of the note, so
            // what is counted from here on is made by the sustainer.
            strings.Stop (2);
            stopped = true;
        }
        const auto record = strings.Next();
        auto frame = stopped ? Frame ({}) : Frame ({ played });
        const SkelmorFrame* probe = rig.Run (frame, &record);
        if (stopped && FindNote (*probe, 6001) != nullptr)
            ++continued;
    }
    ASSERT_TRUE (stopped);
    // At 3 dB/s from -36 dBFS the sustain lasts far beyond the rest of the run.
    EXPECT_GT (continued, 300);
    const auto& shown = rig.module.GetFrameState().GetOutput();
    EXPECT_NE (FindNote (shown, 6001), nullptr);
    SustainDisplaySnapshot display;
    ASSERT_TRUE (rig.module.GetDisplay().Read (display));
    EXPECT_EQ (display.records[2].id, 6001u);
    EXPECT_EQ (display.records[2].flags & SustainDisplayRecord::sustaining, SustainDisplayRecord::sustaining);
    EXPECT_EQ (display.state, 3);

    // A reset of the host's stream forgets the notes, the strings and the display.
    rig.processor.ResetHostStream();
    EXPECT_EQ (rig.module.GetFrameState().GetOutput().count, 0);
    EXPECT_EQ (rig.module.GetEngine().QueryVoice (6001), 0u);
    ASSERT_TRUE (rig.module.GetDisplay().Read (display));
    EXPECT_EQ (display.records[2].id, 0u);
    EXPECT_EQ (display.records[2].pitch, -1.0f);
    // The reset clears the records and the state but keeps the threshold, which comes from a knob
    // and not from the stream.
    EXPECT_EQ (display.threshold, -36.0f);
    EXPECT_EQ (display.state, 0);
}

TEST (SustainerModule, SixStringsABlockWithoutAllocation)
{
    SustainerRig rig;
    StringFrameGenerator strings (44100);
    for (int s = 0; s < 6; ++s)
        strings.Start ({ s, (uint64_t) (7001 + s), 82.41 * (1.0 + 0.33 * s), 0.1, 25.0 });
    // The string records are made beforehand so that the generator's own work stays out of the
    // allocation count.
    std::vector<StringBuffer> records (400);
    for (auto& record : records)
        record = strings.Next();
    auto frame = Frame ({});
    // The first block runs before the counter is reset, so set-up done on first use is not
    // counted.
    rig.Run (frame, &records[0]);
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audio;
        for (size_t b = 1; b < records.size(); ++b)
        {
            frame = Frame ({});
            // Run copies the record into the rig's plane inside the counted scope, so that copy
            // must not allocate either.
            rig.Run (frame, &records[b]);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_GE (rig.module.GetFrameState().GetOutput().count, 5);
}

/*
 * Runs four note filters through scripted frames and checks which notes pass, which are dropped,
 * what happens to the audio and how settings are saved. `Make`, `WithKnob` and `PitchRange`
 * produce factories, and a `Rig` joins one of them to its own API and input frame. Settings have
 * two sides: a stored value is seen by the interface at once, but the audio side sees it only
 * after `Publish`. `ProcessNotes` comes before `Process`, because the audio step is handed the
 * frame that the note step returned.
 */
#include "modules/framework/AudioBlock.h"
#include "modules/notes/OpenStringsFilterModule.h"
#include "modules/notes/PitchFilterModule.h"
#include "modules/notes/StrikeFilterModule.h"
#include "modules/notes/StringFilterModule.h"

#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/notes/NoteTestAPI.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/NoteFrameScript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using MakeFilter = std::function<std::unique_ptr<NoteFilterModule> (NoteTestAPI&)>;

    // Builds with an empty state, so the module starts from its defaults. `Publish` follows
    // construction so that the audio side sees those defaults before the first block.
    template <typename Module>
    std::unique_ptr<NoteFilterModule> Make (NoteTestAPI& api)
    {
        const LoadData none;
        auto module = std::make_unique<Module> (api, none);
        api.Publish();
        return module;
    }


    // Member order matters: the API is declared before the filter that refers to it, so it is
    // built first and destroyed last.
    struct Rig
    {
        explicit Rig (const MakeFilter& make, int32_t instrument = NoteFilterModule::guitarInstrument)
        {
            // Set before the factory runs, because the factory already constructs the module and
            // publishes.
            api.instrument = instrument;
            filter = make (api);
        }

        // Overwrites `input` on each call. The result points either to that frame or to one inside
        // the filter, so read it before the next call.
        SkelmorFrame* Run (std::span<const NoteRow> rows, int32_t block)
        {
            input = ScriptedFrame (rows, block);
            return filter->ProcessNotes (&input);
        }

        NoteTestAPI api;
        std::unique_ptr<NoteFilterModule> filter;
        SkelmorFrame input;
    };

    std::string SavedText (NoteFilterModule& module)
    {
        ByteBuffer saved;
        // An EXPECT and not an ASSERT, since the ASSERT macros return without a value and cannot
        // be used in a function that returns a string.
        EXPECT_TRUE (module.SaveState (saved, nullptr, false));
        int32_t depth = 0;
        return FormatIndentedText (saved, depth);
    }

    // Builds a module from a saved settings text, as the factory does.
    template <typename Module>
    std::unique_ptr<Module> Load (NoteTestAPI& api, const std::string& settings)
    {
        // The closing brace follows the settings directly, so each settings text must end with a
        // newline.
        const std::string block = "module : M\n{\n" + settings + "}\n";
        TextTreePool pool;
        TextTreeParser parser (block.data(), (int32_t) block.size(), &pool);
        LoadData state;
        state.state = parser.ParseNode (nullptr);
        EXPECT_NE (state.state, nullptr) << settings;
        // The text, pool and parser are locals, so the parsed tree lasts only until this function
        // returns. A module has to take what it needs from the state while it is being
        // constructed.
        auto module = std::make_unique<Module> (api, state);
        api.Publish();
        return module;
    }

    // The two id lists need not cover all the rows: a note may land in neither frame, as the one
    // with a NaN strike does.
    struct RuleCase
    {
        const char* name;
        MakeFilter make;
        std::vector<NoteRow> rows;
        std::vector<int32_t> passing;
        std::vector<int32_t> dropped;
    };

    // A new note in block 0, age 1. The key is the pitch rounded with halves going up for positive
    // values, so 40.4 gives key 40 and 40.5 gives 41.
    NoteRow Note (int32_t nid, int32_t string, float pitch, float strike = 80.0f)
    {
        return { 0, nid, 1, string, (int32_t) std::lround (pitch), pitch, strike, strike };
    }

    // Takes key and pitch apart, so that a case can bend a note out of the range while its key
    // stays inside.
    NoteRow Keyed (int32_t nid, int32_t key, float pitch)
    {
        return { 0, nid, 1, -1, key, pitch, 80.0f, 80.0f };
    }

    // Wraps a factory so that the parameter is set after the module exists and its defaults are in
    // place. Wrappers nest, the inner one acting first. The captures are copies, so the result may
    // outlive the arguments.
    MakeFilter WithKnob (MakeFilter make, int32_t parameter, float value)
    {
        return [make, parameter, value] (NoteTestAPI& api) {
            auto module = make (api);
            api.Set (parameter, value);
            return module;
        };
    }

    // Sets the range through the module and not through a parameter. The casts hold because `Make`
    // has just built exactly that type. The ends are stored as given, even when reversed or beyond
    // the key range.
    MakeFilter PitchRange (int32_t from, int32_t to)
    {
        return [from, to] (NoteTestAPI& api) {
            auto module = Make<PitchFilterModule> (api);
            static_cast<PitchFilterModule&> (*module).SetFromKey (from);
            static_cast<PitchFilterModule&> (*module).SetToKey (to);
            return module;
        };
    }
}

TEST (NoteFilters, EachRuleKeepsExactlyTheChosenNotes)
{
    // Borders worth knowing: on string 0 a pitch of 40.4 counts as open and 40.5 does not; on
    // string 3, 55 and below are dropped. Key ranges include both ends and go by key, so key 52
    // bent to 70 stays, while a reversed range passes nothing. Strike thresholds scale by 128: 0.5
    // keeps 64.0 and drops 63.9, and 1.0 needs 128.
    const RuleCase cases[] = {
        { "string 2 off", WithKnob (Make<StringFilterModule>, 3, 0.0f),
          { Note (1, 0, 40.0f), Note (2, 2, 52.0f), Note (3, -1, 60.0f), Note (4, 5, 64.0f) }, { 1, 3, 4 }, { 2 } },
        { "strings all on", Make<StringFilterModule>, { Note (1, 2, 52.0f), Note (2, 3, 57.0f) }, { 1, 2 }, {} },
        { "open strings", Make<OpenStringsFilterModule>,
          { Note (1, 0, 40.4f), Note (2, 0, 40.5f), Note (3, 3, 57.0f), Note (4, 3, 55.0f), Note (5, 3, 54.0f),
            Note (6, -1, 40.0f) },
          { 2, 3, 6 }, { 1, 4, 5 } },
        { "keys 40..64", Make<PitchFilterModule>,
          { Keyed (1, 39, 39.0f), Keyed (2, 40, 40.0f), Keyed (3, 64, 64.0f), Keyed (4, 65, 65.0f), Keyed (5, 52, 70.0f) },
          { 2, 3, 5 }, { 1, 4 } },
        { "keys 70..60", PitchRange (70, 60), { Keyed (1, 60, 60.0f), Keyed (2, 65, 65.0f), Keyed (3, 70, 70.0f) },
          {}, { 1, 2, 3 } },
        { "keys from 200", PitchRange (200, 64), { Keyed (1, 64, 64.0f) }, {}, { 1 } },
        { "strike 0.5", Make<StrikeFilterModule>,
          { Note (1, -1, 60.0f, 64.0f), Note (2, -1, 61.0f, 63.9f), Note (3, -1, 62.0f, NAN) }, { 1 }, { 2 } },
        { "strike 0", WithKnob (Make<StrikeFilterModule>, 2, 0.0f), { Note (1, -1, 60.0f, 0.5f) }, { 1 }, {} },
        { "strike 1", WithKnob (Make<StrikeFilterModule>, 2, 1.0f),
          { Note (1, -1, 60.0f, 127.9f), Note (2, -1, 61.0f, 128.0f) }, { 2 }, { 1 } },
        { "switch at 0.01 is on", WithKnob (Make<PitchFilterModule>, 0, 0.01f), { Keyed (1, 80, 80.0f) }, {}, { 1 } },
        { "switched off", WithKnob (Make<PitchFilterModule>, 0, 0.0f), { Keyed (1, 80, 80.0f) }, { 1 }, {} },
        { "strings switched off", WithKnob (WithKnob (Make<StringFilterModule>, 1, 0.0f), 0, 0.0f),
          { Note (1, 0, 40.0f) }, { 1 }, {} },
    };
    for (const auto& c : cases)
    {
        // A new rig for each case, because a filter holds notes from block to block and would
        // carry them into the next case.
        Rig rig (c.make);
        SkelmorFrame* out = rig.Run (c.rows, 0);
        ASSERT_NE (out, nullptr) << c.name;
        // Even a switched-off filter answers with its own passing frame, not with the input.
        EXPECT_EQ (out, &rig.filter->PassingFrame()) << c.name;
        EXPECT_EQ (NoteIds (*out), c.passing) << c.name;
        EXPECT_EQ (NoteIds (rig.filter->DroppedFrame()), c.dropped) << c.name;
        EXPECT_EQ (rig.filter->PassingCount(), (int32_t) c.passing.size()) << c.name;
        EXPECT_EQ (rig.filter->DroppedCount(), (int32_t) c.dropped.size()) << c.name;

        // The notes that went either way reach the rest of the rack through parameters 8 and 9.
        const ModulationSource& dropped = rig.api.audio[NoteFilterModule::droppedFrameParameter];
        const ModulationSource& passing = rig.api.audio[NoteFilterModule::passingFrameParameter];
        EXPECT_EQ (dropped.kind, ModulationSource::NoteFrame) << c.name;
        // The sources must point to the filter's own frames, not to copies, so that a reader
        // follows them from block to block.
        EXPECT_EQ (dropped.noteFrame, &rig.filter->DroppedFrame()) << c.name;
        EXPECT_EQ (passing.kind, ModulationSource::NoteFrame) << c.name;
        EXPECT_EQ (passing.noteFrame, &rig.filter->PassingFrame()) << c.name;
        EXPECT_TRUE (DependsOnNote (&passing)) << c.name;
    }
}

TEST (NoteFilters, ASettingChangedWhileANoteSoundsNeverCutsIt)
{
    // `first` is sounding before the setting changes, and `second` starts after it. Both would
    // pass under the old setting and fail under the new one.
    struct Turn
    {
        const char* name;
        MakeFilter make;
        std::function<void (NoteTestAPI&, NoteFilterModule&)> turn;
        NoteRow first, second;
    };
    // For the threshold case, strike 100 is 100 / 128 = 0.78: above the default 0.5, below the new
    // 0.9. Key 90 lies outside the default 40 to 64, so it passes only while the switch is off.
    const Turn turns[] = {
        { "string off", Make<StringFilterModule>, [] (NoteTestAPI& api, NoteFilterModule&) { api.Set (3, 0.0f); },
          Note (1, 2, 52.0f), Note (2, 2, 53.0f) },
        { "range moved", Make<PitchFilterModule>,
          [] (NoteTestAPI&, NoteFilterModule& m) { static_cast<PitchFilterModule&> (m).SetFromKey (60); },
          Keyed (1, 50, 50.0f), Keyed (2, 50, 50.0f) },
        { "threshold raised", Make<StrikeFilterModule>, [] (NoteTestAPI& api, NoteFilterModule&) { api.Set (2, 0.9f); },
          Note (1, -1, 60.0f, 100.0f), Note (2, -1, 60.0f, 100.0f) },
        { "switch on", WithKnob (Make<PitchFilterModule>, 0, 0.0f),
          [] (NoteTestAPI& api, NoteFilterModule&) { api.Set (0, 1.0f); }, Keyed (1, 90, 90.0f), Keyed (2, 90, 90.0f) },
    };
    for (const auto& t : turns)
    {
        Rig rig (t.make);
        NoteRow first = t.first;
        NoteRow second = t.second;
        second.block = 1;
        // The script: note 1 alone in block 0, note 1 at age 2 and bent by 0.3 together with the
        // new note 2 in block 1, then note 1 alone at age 3 in block 2. `first` is changed and
        // pushed again, so later checks compare with its last values.
        std::vector<NoteRow> rows { first };
        first.block = 1;
        first.age = 2;
        first.pitch += 0.3f;
        rows.push_back (first);
        rows.push_back (second);
        first.block = 2;
        first.age = 3;
        rows.push_back (first);

        EXPECT_EQ (NoteIds (*rig.Run (rows, 0)), std::vector<int32_t> { 1 }) << t.name;
        t.turn (rig.api, *rig.filter);
        const SkelmorFrame* out = rig.Run (rows, 1);
        EXPECT_EQ (NoteIds (*out), std::vector<int32_t> { 1 }) << t.name;
        EXPECT_EQ (out->voices[0].age, 2) << t.name;
        // The held note is not frozen: its age and bend still follow the input after the setting
        // has changed.
        EXPECT_FLOAT_EQ (out->voices[0].NewestPitch(), first.pitch) << t.name;
        EXPECT_EQ (NoteIds (rig.filter->DroppedFrame()), std::vector<int32_t> { 2 }) << t.name;
        // The new note ended; so does its copy.
        EXPECT_EQ (NoteIds (*rig.Run (rows, 2)), std::vector<int32_t> { 1 }) << t.name;
        EXPECT_EQ (rig.filter->DroppedCount(), 0) << t.name;
        // A note older than its first frame whose id is not held is never taken up.
        EXPECT_EQ (NoteIds (*rig.Run (std::vector<NoteRow> { { 3, 9, 2, -1, 90, 90.0f, 80.0f, 80.0f } }, 3)),
                   std::vector<int32_t> {}) << t.name;
    }
}

TEST (NoteFilters, StringRulesActOnlyOnAGuitarWithStringSeparation)
{
    const std::vector<NoteRow> rows { Note (1, 0, 40.0f), Note (2, 1, 47.0f) };
    // The explicit conversion is needed because all items of a braced list in a range-for must
    // have the same type, and the plain template is not yet a `MakeFilter`.
    for (const MakeFilter& make : { WithKnob (Make<StringFilterModule>, 1, 0.0f), MakeFilter (Make<OpenStringsFilterModule>) })
    {
        Rig rig (make, 10);
        // For instrument 10 the input frame itself comes back and the filter's own frames stay
        // empty, although string 0 is switched off or both notes might be judged by their strings.
        EXPECT_EQ (rig.Run (rows, 0), &rig.input);
        EXPECT_EQ (rig.filter->PassingFrame().count, 0);
        EXPECT_EQ (rig.filter->DroppedFrame().count, 0);
    }
    // The pitch filter does not depend on the instrument: key 40 falls below 45, key 47 lies
    // inside.
    Rig pitch (PitchRange (45, 50), 10);
    EXPECT_EQ (NoteIds (*pitch.Run (rows, 0)), std::vector<int32_t> { 2 });
}

TEST (NoteFilters, EightChannelBlocksLoseTheChannelsOfSilencedStrings)
{
    const auto filled = [] {
        AudioBlock block (AudioBlock::eightChannels, 128);
        auto* plane = block.EightChannelPlane();
        plane->count = 128;
        for (auto& pair : plane->pairs)
        {
            pair.count = 128;
            // Fills 256 samples although the block counts 128, so that a write past the end can be
            // noticed.
            std::fill_n (pair.left, 256, 0.5f);
            std::fill_n (pair.right, 256, 0.5f);
        }
        return block;
    };
    // Lists the channels whose first and last counted samples are nonzero, so a channel must be
    // silenced at one end at least to be missing. Channel k is in pair k / 2, left when even:
    // channel 5 is the right side of pair 2. Sample 128 must still hold its fill value.
    const auto sounding = [] (AudioBlock& block) {
        std::vector<int32_t> channels;
        for (int32_t k = 0; k < 8; ++k)
        {
            const auto& pair = block.EightChannelPlane()->pairs[k / 2];
            const float* samples = k % 2 == 0 ? pair.left : pair.right;
            if (samples[0] != 0.0f && samples[127] != 0.0f)
                channels.push_back (k);
            EXPECT_EQ (samples[128], 0.5f) << "beyond the block, channel " << k;
        }
        return channels;
    };

    // The string filter silences switched-off strings whatever the instrument and the switch.
    for (const int32_t instrument : { 17, 10 })
    {
        NoteTestAPI api;
        api.instrument = instrument;
        const LoadData none;
        StringFilterModule module (api, none);
        StoreModulationValue (api.sources[0], 0.0f);
        StoreModulationValue (api.sources[2], 0.0f);
        // 0.3 counts as off here, so string 4 (parameter 5) falls silent along with string 1
        // (parameter 2). Channels 6 and 7 belong to no string and stay.
        StoreModulationValue (api.sources[5], 0.3f);
        api.Publish();
        auto block = filled();
        SkelmorFrame frame;
        EXPECT_EQ (module.Process (&block, &frame, nullptr), &frame);
        EXPECT_EQ (sounding (block), (std::vector<int32_t> { 0, 2, 3, 5, 6, 7 })) << instrument;
    }

    // Mute Open Strings keeps the channels of strings with a note in the frame it is handed.
    for (const int32_t instrument : { 17, 10 })
    {
        NoteTestAPI api;
        api.instrument = instrument;
        const LoadData none;
        OpenStringsFilterModule module (api, none);
        api.Publish();
        const std::vector<NoteRow> rows { Note (1, 1, 47.0f), Note (2, 4, 62.0f), Note (3, -1, 70.0f) };
        SkelmorFrame input = ScriptedFrame (rows, 0);
        // The frame holds strings 1 and 4 for both instruments, whether it is the filter's own or
        // the input handed back. Note 3 has no string and so keeps no channel alive.
        SkelmorFrame* frame = module.ProcessNotes (&input);
        auto block = filled();
        EXPECT_EQ (module.Process (&block, frame, nullptr), frame);
        EXPECT_EQ (sounding (block), (std::vector<int32_t> { 1, 4, 6, 7 })) << instrument;
    }

    // Other layouts are left alone.
    NoteTestAPI api;
    const LoadData none;
    StringFilterModule module (api, none);
    // Switches string 0 off so that there would be something to silence if the layout were
    // ignored.
    api.Set (1, 0.0f);
    AudioBlock stereo (AudioBlock::stereo, 128);
    module.Process (&stereo, nullptr, nullptr);
    EXPECT_EQ (stereo.layout, AudioBlock::stereo);
    // The filter must not create an eight-channel plane on a block that has none.
    EXPECT_EQ (stereo.eightChannelPlane, nullptr);
}

TEST (NoteFilters, StrikeLevelFollowsTheHardestStrikeEvenWhenSwitchedOff)
{
    for (const float enabled : { 1.0f, 0.0f })
    {
        Rig rig (WithKnob (Make<StrikeFilterModule>, 0, enabled));
        const std::vector<NoteRow> rows { Note (1, -1, 60.0f, 20.0f), Note (2, -1, 61.0f, 90.0f),
                                          Note (3, -1, 62.0f, 64.0f) };
        rig.Run (rows, 0);
        // The hardest of 20, 90 and 64 counts, whether or not the note passes: 90 / 128 =
        // 0.703125.
        EXPECT_FLOAT_EQ (static_cast<StrikeFilterModule&> (*rig.filter).StrikeLevel(), 90.0f / 128.0f);
        // No row belongs to block 1, so the level drops to zero at once and does not linger.
        rig.Run (rows, 1);
        EXPECT_EQ (static_cast<StrikeFilterModule&> (*rig.filter).StrikeLevel(), 0.0f);
    }
}

TEST (NoteFilters, ThePitchFilterFollowsTheAudioSideSwitch)
{
    Rig rig (Make<PitchFilterModule>);
    // The interface has switched it off, but the player has not yet published that to the audio side.
    StoreModulationValue (rig.api.sources[0], 0.0f);
    rig.Run (std::vector<NoteRow> { Keyed (1, 90, 90.0f) }, 0);
    // Key 90 is outside 40 to 64 and is still dropped, because the published switch is on.
    // `api.Set` would not do for this test, as it reaches the audio side too.
    EXPECT_EQ (NoteIds (rig.filter->DroppedFrame()), std::vector<int32_t> { 1 });
}

TEST (NoteFilters, SettingsTextsAndRoundTrips)
{
    {
        NoteTestAPI api;
        auto module = Make<StringFilterModule> (api);
        EXPECT_EQ (SavedText (*module), "enabled : 1.00\nstrings : [on,on,on,on,on,on]\n");
        // No `Publish` follows: saving reads the interface side, so a patch holds what the player
        // sees. Parameter 2 is string 1, the second item in the list.
        StoreModulationValue (api.sources[2], 0.0f);
        StoreModulationValue (api.sources[0], 0.0f);
        const std::string text = SavedText (*module);
        EXPECT_EQ (text, "enabled : 0.00\nstrings : [on,off,on,on,on,on]\n");

        NoteTestAPI again;
        // The returned module is destroyed at once; the values can still be checked because they
        // live in the API object.
        Load<StringFilterModule> (again, text);
        EXPECT_EQ (again.sources[0].value, 0.0f);
        for (int32_t s = 0; s < 6; ++s)
            EXPECT_EQ (again.GetParameterValue (0, s + 1, false), s == 1 ? 0.0f : 1.0f) << s;
    }
    {
        // Five items change nothing; six whose last is not exactly "on" switch string 5 off.
        NoteTestAPI five, six;
        Load<StringFilterModule> (five, "strings : [off,off,off,off,off]\n");
        Load<StringFilterModule> (six, "strings : [on,on,on,on,on,ON]\n");
        for (int32_t s = 0; s < 6; ++s)
        {
            EXPECT_EQ (five.GetParameterValue (0, s + 1, false), 1.0f) << s;
            EXPECT_EQ (six.GetParameterValue (0, s + 1, false), s == 5 ? 0.0f : 1.0f) << s;
        }
    }
    {
        NoteTestAPI api;
        auto module = Make<PitchFilterModule> (api);
        EXPECT_EQ (SavedText (*module), "enabled : 1.00\nfrom : 40\nto : 64\n");
        NoteTestAPI again;
        // A number beyond the key range is kept as it is, a text that is no number gives 0, and an
        // unknown name is ignored.
        auto loaded = Load<PitchFilterModule> (again, "from : 200\nto : x\nother : 3\n");
        EXPECT_EQ (loaded->FromKey(), 200);
        EXPECT_EQ (loaded->ToKey(), 0);
    }
    {
        NoteTestAPI api;
        auto module = Make<StrikeFilterModule> (api);
        EXPECT_EQ (SavedText (*module), "enabled : 1.00\nfrom : 64\n");
        // Saving turns the threshold into a whole strike: 0.3 * 128 = 38.4 is written as 38 and
        // loads as 38 / 128 = 0.296875, so a round trip can shift the value slightly. A saved 300
        // would give more than 2 and is limited to 1.
        StoreModulationValue (api.sources[2], 0.3f);
        const std::string text = SavedText (*module);
        EXPECT_EQ (text, "enabled : 1.00\nfrom : 38\n");
        const std::pair<std::string, float> loads[] = { { text, 0.296875f }, { "from : 300\n", 1.0f } };
        for (const auto& [saved, threshold] : loads)
        {
            NoteTestAPI again;
            Load<StrikeFilterModule> (again, saved);
            EXPECT_FLOAT_EQ (again.GetParameterValue (0, 2, false), threshold) << saved;
        }
    }
    {
        // The open-string filter keeps its switch in the patch.
        NoteTestAPI api;
        auto module = Make<OpenStringsFilterModule> (api);
        StoreModulationValue (api.sources[0], 0.0f);
        const std::string text = SavedText (*module);
        EXPECT_EQ (text, "enabled : 0.00\n");
        NoteTestAPI again;
        Load<OpenStringsFilterModule> (again, text);
        EXPECT_EQ (again.GetParameterValue (0, 0, false), 0.0f);
    }
    {
        NoteTestAPI api;
        auto module = Make<PitchFilterModule> (api);
        // An empty state is refused, and parameter 0 remains in state 3.
        EXPECT_FALSE (module->LoadState (LoadData {}));
        EXPECT_EQ (api.GetParameterState (0, 0), 3);
    }
}

TEST (NoteFilters, FilteringAllocatesNothing)
{
    for (const MakeFilter& make : { MakeFilter (Make<StringFilterModule>), MakeFilter (Make<OpenStringsFilterModule>),
                                    MakeFilter (Make<PitchFilterModule>), MakeFilter (Make<StrikeFilterModule>) })
    {
        Rig rig (make);
        // Sixteen voices a block, eight of them new, all the others ending.
        std::vector<SkelmorFrame> frames (4);
        int32_t nid = 1;
        for (int32_t b = 0; b < 4; ++b)
        {
            auto& frame = frames[(size_t) b];
            for (int32_t i = 0; i < 16; ++i)
            {
                const bool fresh = i < 8;
                // The second eight repeat the ids that were new one block earlier: with `nid` 9,
                // the new ids are 9 to 16 and the old ones 1 to 8. In block 0 they come out as -7
                // to 0, which no filter holds.
                const int32_t id = fresh ? nid + i : nid - 8 + (i - 8);
                // `i % 7 - 1` runs through -1 to 5, so notes without a string and all six strings
                // occur.
                frame.voices[frame.count++] = ScriptedVoice (
                    { b, id, fresh ? 1 : 2, i % 7 - 1, 40 + i, 40.0f + (float) i, 20.0f + 8.0f * (float) i, 20.0f + 8.0f * (float) i });
            }
            nid += 8;
        }
        AudioBlock block (AudioBlock::eightChannels, 128);
        // Called before the reset so that anything it has to set up is not counted.
        block.EightChannelPlane();
        AudioThreadAllocations::Reset();
        {
            // The inner braces end the counted stretch before the checks below, whose own
            // allocations do not matter.
            AudioThreadAllocations::ScopedAudioThread audioThread;
            for (auto& frame : frames)
                rig.filter->Process (&block, rig.filter->ProcessNotes (&frame), nullptr);
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0);
        // The last block brings eight new notes, and each must land in one of the two frames.
        // Without this check a filter that did nothing would pass as free of allocations.
        EXPECT_GE (rig.filter->PassingCount() + rig.filter->DroppedCount(), 8);
    }
}

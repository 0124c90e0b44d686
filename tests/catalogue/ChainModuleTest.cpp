/*
 * Exercises a chain header against a fake host. The module tests build it from state text, save it
 * again and run notes and audio through it. The face tests draw it at a fixed place with a made-up
 * mouse, then read what it left in the render loop, in its own fields and in the host's records.
 * Each test makes its own host and module, but the hue runs on from one header to the next within
 * the process, so hues are compared by their difference and not by value.
 */
#include "modules/catalogue/ChainModule.h"
#include "modules/framework/AudioBlock.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "rack_api/RackLayoutNode.h"
#include "rack_api/SlotInfo.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "ui/render/SecretTexture.h"
#include "ui/render/TextureRasteriser.h"
#include "ui/views/MouseState.h"
#include "ui/views/PluginSelectorView.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // A chain header's host, with the rack layout, slots and face services its panel reaches.
    class ChainAPI : public CabledModuleAPI
    {
    public:
        explicit ChainAPI (int host) : CabledModuleAPI (host) {}

        void SetParameterHelpText (int host, int index, const std::string& text) override
        {
            // Help for the other parameters is dropped; the tests read only the switch's text.
            if (host == ownHost && index == 0)
                enableHelp = text;
        }

        Texture* CreateTexture (int) override
        {
            // A null texture is the answer until a test sets makeTextures. Textures are held by
            // unique_ptr, so the pointers handed out stay valid while the vector grows.
            if (! makeTextures)
                return nullptr;
            textures.push_back (std::make_unique<SecretTexture>());
            return textures.back().get();
        }
        const RackLayoutNode* GetRackLayout() override { return &layout; }
        SlotInfo* FindSlotInfoByHostId (int host) override
        {
            // Looked up with find, not operator[], so asking for an unknown host adds no slot and
            // gives null.
            const auto found = slots.find (host);
            return found != slots.end() ? &found->second : nullptr;
        }
        // The fake's modules have host ids equal to their slots.
        SlotInfo* GetSlotInfo (int slot) override
        {
            ownSlot.hostId.store (slot);
            return slot == ownHost ? &ownSlot : nullptr;
        }
        void SetHoverTarget (int host, const Sprite& sprite) override
        {
            hoverHost = host;
            hoverSprite = sprite;
        }
        SlotInfo* SetSlotColour (int host, uint32_t colour) override
        {
            slotColours[host] = colour;
            return nullptr;
        }
        void SetStatusText (const std::string& text, bool) override { status = text; }
        void PostStatusText (const std::string& text) override { status = text; }
        void PostInterfaceCommand (int, int kind, const std::string&) override { commands.push_back (kind); }
        bool GetPluginScanStatus (std::string& text, int32_t& count) override
        {
            text.clear();
            count = pluginCount;
            return scanning;
        }
        void ScanForPlugins (const std::string&, bool) override { ++scansStarted; }
        // No pointer to the new API is kept here, so freeing it is up to the caller.
        ModuleAPI* CreateModuleAPI() override { return new ChainAPI (0); }

        // A slot named name with the given panel width.
        void AddSlot (int host, const std::string& name, float width = 2.0f)
        {
            slots[host].name = name;
            slots[host].panelSize.width = width;
        }

        bool makeTextures = false;
        std::vector<std::unique_ptr<SecretTexture>> textures;
        RackLayoutNode layout;
        SlotInfo ownSlot;
        std::map<int, SlotInfo> slots;
        // Read through operator[], so a member whose level was not set answers 0.
        std::map<int, float> memberLevels;
        int hoverHost = 0;
        Sprite hoverSprite;
        std::map<int, uint32_t> slotColours;
        std::string status;
        std::vector<int> commands;
        std::string enableHelp;
        bool scanning = false;
        int32_t pluginCount = 0;
        int scansStarted = 0;

    protected:
        // Other hosts are chain members, which answer their level for every parameter.
        float OtherHostLevel (int host) override { return memberLevels[host]; }
    };

    // The module is declared last and so destroyed first, while the API it refers to, the node
    // pool and the text still exist.
    struct Rig
    {
        explicit Rig (const std::string& stateLines = {}, int host = 5) : api (host)
        {
            LoadData data;
            if (! stateLines.empty())
                data.state = Parse (stateLines);
            module = std::make_unique<ChainModule> (api, data);
        }

        // Wraps the lines in a chain node, as a saved patch would hold them. The parser works on a
        // pointer into text and on pool, so both are members that outlive the call. A second Parse
        // replaces text, so load from a node before parsing the next.
        const TextTreeNode* Parse (const std::string& stateLines)
        {
            text = "host 5 : Chain\n{\n" + stateLines + "}";
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            return parser.ParseNode (nullptr);
        }

        // Only the spaces directly before a line break are removed: "red : 0.30  " followed by a
        // break loses its last two, while the indentation at the start of "   red" stays and is
        // part of what the tests compare.
        std::string Save()
        {
            ByteBuffer writer;
            EXPECT_TRUE (module->SaveSettings (writer));
            int32_t depth = 0;
            std::string trimmed;
            // The writer pads numbers inside blocks with the block's indentation; the parser ignores it.
            for (const char c : FormatIndentedText (writer, depth))
            {
                if (c == '\n')
                    while (! trimmed.empty() && trimmed.back() == ' ')
                        trimmed.pop_back();
                trimmed += c;
            }
            return trimmed;
        }

        // Red is in the lowest byte, then green at shift 8 and blue at 16; the byte at 24 is
        // expected to stay 0xff.
        uint32_t Byte (int shift) const { return (module->colour.load() >> shift) & 0xffu; }

        ChainAPI api;
        TextTreePool pool;
        std::string text;
        std::unique_ptr<ChainModule> module;
    };

    // Voices differ in id and pitch, and program, flags and the one controller hold values other
    // than zero, so a test can tell a passed-on frame from a fresh one.
    SkelmorFrame FrameWithVoices (int count)
    {
        SkelmorFrame frame;
        for (int v = 0; v < count; ++v)
            InitVoice (frame.voices[v], 2000 + v, 40 + v, false, v, 40.0f + (float) v, 0.5f, 1.0f);
        frame.count = count;
        frame.program = 7;
        frame.flags = 2;
        frame.controllers.push_back ({ 64, 127 });
        return frame;
    }
}

TEST (ChainModule, BuildsSwitchedOnWithItsKnobStatesAndAHueStep)
{
    // The host decides how many members the chain offers: 20 gets six and 21 gets four. The order
    // matters too, since the second header's hue is measured from the first's.
    Rig first ({}, 20);
    Rig second ({}, 21);

    EXPECT_FLOAT_EQ (first.api.own[0].value, 1.0f);
    EXPECT_EQ (first.api.enableHelp, "Switch on/off the entire chain.");
    EXPECT_EQ (first.api.states[0], 4);
    EXPECT_EQ (first.api.states[8], 1);
    for (int member = 1; member <= 6; ++member)
        EXPECT_EQ (first.api.states[(size_t) member], 8) << member;
    EXPECT_EQ (first.module->memberCount, 6);
    EXPECT_EQ (second.module->memberCount, 4);

    // Each header takes the next hue, 10/57 lower, wrapped into -0.5..0.5.
    for (const auto* rig : { &first, &second })
    {
        EXPECT_GE (rig->module->hue, -0.5f);
        EXPECT_LT (rig->module->hue, 0.5f);
        EXPECT_EQ (rig->module->colour.load(), ColourFromHsv (rig->module->hue, 0.375f, 0.375f));
        EXPECT_EQ (rig->module->colour.load() >> 24, 0xffu);
    }
    // The remainder folds the difference into -0.5..0.5, so a wrap between the two headers does no
    // harm. From -0.45 the next hue is 0.375; the plain difference of 0.825 folds to -0.175, which
    // is -10/57.
    const double step = std::remainder ((double) second.module->hue - (double) first.module->hue, 1.0);
    EXPECT_NEAR (step, -10.0 / 57.0, 1e-6);
    // Six steps cross -0.5 at least once, and each crossing wraps back up by one.
    float previous = second.module->hue;
    int wraps = 0;
    // The steps continue from the second header's hue, so no other header may be built in between.
    // Six of them cover 60/57, more than the whole range of 1, which is why a wrap is certain
    // wherever the hue started.
    for (int i = 0; i < 6; ++i)
    {
        const float next = ChainModule::TakeNextHue();
        EXPECT_GE (next, -0.5f);
        EXPECT_LT (next, 0.5f);
        // A step that wrapped shows up as a rise of 47/57, so 1 is taken off before it is compared
        // with -10/57.
        EXPECT_NEAR (next - previous + (next > previous ? -1.0f : 0.0f), -10.0f / 57.0f, 1e-5f);
        wraps += next > previous ? 1 : 0;
        previous = next;
    }
    EXPECT_GE (wraps, 1);

    const auto size = first.module->GetPanelSize (0, 4);
    EXPECT_EQ (size.width, 2.0f);
    EXPECT_EQ (size.colour, first.module->colour.load());
}

TEST (ChainModule, StateTextRoundTripsEnableCableAndColourBytes)
{
    // Colour bytes are written as value / 255 with two decimals and read back as the integer part of value × 255.
    struct Case { uint32_t byte; const char* written; uint32_t read; };
    // Each row holds red, green and blue. 77 / 255 is 0.302, written "0.30", and 0.30 × 255 = 76.5
    // reads back as 76. A byte can also rise: 254 / 255 is 0.996, written "1.00", and returns as
    // 255.
    const Case cases[3][3] = {
        { { 77, "0.30", 76 }, { 54, "0.21", 53 }, { 41, "0.16", 40 } },
        { { 255, "1.00", 255 }, { 0, "0.00", 0 }, { 128, "0.50", 127 } },
        { { 1, "0.00", 0 }, { 3, "0.01", 2 }, { 254, "1.00", 255 } },
    };
    for (const auto& c : cases)
    {
        Rig first;
        // The first row packs to 0xff29364d: 77 is 0x4d in the lowest byte, 54 is 0x36 and 41 is
        // 0x29.
        first.module->colour = 0xff000000u | c[0].byte | c[1].byte << 8 | c[2].byte << 16;
        // 0.25 is exact in two decimals, so unlike the colour bytes it survives the round trip
        // unchanged.
        first.module->SetParameterValue (0, 0.25f);
        const auto saved = first.Save();
        EXPECT_EQ (saved, std::string ("enable : 0.25\ncolor :\n{\n   red : ") + c[0].written + "\n   green : "
                              + c[1].written + "\n   blue : " + c[2].written + "\n}\n");

        Rig second (saved);
        EXPECT_EQ (second.Byte (0), c[0].read) << saved;
        EXPECT_EQ (second.Byte (8), c[1].read) << saved;
        EXPECT_EQ (second.Byte (16), c[2].read) << saved;
        EXPECT_EQ (second.Byte (24), 0xffu);
        EXPECT_FLOAT_EQ (second.api.own[0].value, 0.25f);
    }

    // The input is written only while a cable is in it, and comes back as that cable.
    Rig cabled;
    // The source comes first, the driver's parameter 4, then the rig's own host 5 and its input.
    // The saved block names the source only, as host 3 and parameter 4.
    cabled.api.ConnectCable (ChainAPI::driverHost, 4, 5, ChainModule::inputParameter);
    const auto saved = cabled.Save();
    EXPECT_NE (saved.find ("enable : 1.00\ninput : Cable\n{\n   host : 3\n   parameter : 4\n}\ncolor :"),
               std::string::npos)
        << saved;
    Rig restored (saved);
    EXPECT_EQ (restored.api.own[ChainModule::inputParameter].kind, ModulationSource::Cable);
    // The restored rig has a host of its own, so the cable must be resolved again from the saved
    // numbers and point at this rig's driver, not at the one it was saved from.
    EXPECT_EQ (restored.api.own[ChainModule::inputParameter].target, &restored.api.driver[4]);
}

TEST (ChainModule, LoadingWithoutColourKeepsItAndAMissingValueGivesZero)
{
    Rig rig;
    const uint32_t built = rig.module->colour.load();
    // With no state there is nothing to load, and LoadState says so by returning false.
    LoadData none;
    EXPECT_FALSE (rig.module->LoadState (none));

    LoadData data;
    // The unknown key is passed over without failing the load, and as no color block is given the
    // colour from construction stays.
    data.state = rig.Parse ("enable : 0.00\nmystery : 3\n");
    EXPECT_TRUE (rig.module->LoadState (data));
    EXPECT_EQ (rig.module->colour.load(), built);
    EXPECT_FLOAT_EQ (rig.api.own[0].value, 0.0f);

    // Outside values are kept to a byte: a value that is no number, or out of range, cannot wrap around.
    data.state = rig.Parse ("color :\n{\n   red : { }\n   green : 7.5\n   blue : -1\n}\n");
    ASSERT_NE (data.state, nullptr);
    EXPECT_TRUE (rig.module->LoadState (data));
    // Merely masking to a byte would show here: 7.5 × 255 is 1912, whose low byte is 120, and -255
    // would leave 1. Limiting gives 255 and 0, and the block without a value counts as 0.
    EXPECT_EQ (rig.Byte (0), 0u);
    EXPECT_EQ (rig.Byte (8), 255u);
    EXPECT_EQ (rig.Byte (16), 0u);
    EXPECT_EQ (rig.Byte (24), 0xffu);
}

TEST (ChainModule, SwitchedOffPassesNoVoicesAndSilentAudio)
{
    for (const bool on : { true, false })
    {
        Rig rig;
        rig.module->Prepare (false, 48000, 128);
        EXPECT_EQ (rig.module->sampleRate, 48000.0);
        // The switch is a continuous value cut at one half: 0.5 still counts as on, 0.49 as off.
        rig.module->SetParameterValue (0, on ? 0.5f : 0.49f);

        auto incoming = FrameWithVoices (3);
        AudioBlock mono (AudioBlock::mono, 128);
        AudioBlock stereo (AudioBlock::stereo, 128);
        for (int i = 0; i < 128; ++i)
        {
            mono.GetMono()->samples[i] = std::sin (0.1f * (float) i);
            stereo.GetStereo()->left[i] = 0.5f;
            stereo.GetStereo()->right[i] = -0.5f;
        }
        bool heavy = true;

        SkelmorFrame* noted = nullptr;
        SkelmorFrame* monoOut = nullptr;
        SkelmorFrame* stereoOut = nullptr;
        // Frames and blocks are built before this point, so only the module's three calls run on
        // the counted thread. Unlike a playback that may allocate in its first block, these calls
        // must be free of heap operations from the start.
        AudioThreadAllocations::Reset();
        {
            const AudioThreadAllocations::ScopedAudioThread audioThread;
            noted = rig.module->ProcessNotes (&incoming);
            monoOut = rig.module->ProcessBlock (&mono, noted, &heavy);
            stereoOut = rig.module->ProcessBlock (&stereo, noted, nullptr);
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0);

        // The module answers with its own frame and not the incoming one. ProcessBlock then
        // returns the frame it was given, so both blocks hand on the same voices.
        ASSERT_EQ (noted, &rig.module->frame);
        EXPECT_EQ (monoOut, noted);
        EXPECT_EQ (stereoOut, noted);
        // Set by the mono call through its flag; the stereo call passes null, which must leave the
        // stored value as it was.
        EXPECT_TRUE (rig.module->heavyLoad.load());
        // Switching off drops the voices only: program, flags and controllers are passed on either
        // way.
        EXPECT_EQ (noted->count, on ? 3 : 0) << on;
        EXPECT_EQ (noted->program, 7);
        EXPECT_EQ (noted->flags, 2);
        EXPECT_EQ (noted->controllers.size(), 1);
        if (on)
            for (int v = 0; v < 3; ++v)
            {
                EXPECT_EQ (noted->voices[v].nid, 2000 + v);
                EXPECT_EQ (noted->voices[v].NewestPitch(), 40.0f + (float) v);
            }

        ASSERT_EQ (mono.layout, AudioBlock::mono);
        ASSERT_EQ (stereo.layout, AudioBlock::stereo);
        for (int i = 0; i < 128; ++i)
        {
            // Compared exactly, because a chain that is on must leave the samples untouched, not
            // just close to their old values. When off, each sample is zero and the layout is
            // still the one that came in.
            EXPECT_EQ (mono.monoPlane->samples[i], on ? std::sin (0.1f * (float) i) : 0.0f) << i;
            EXPECT_EQ (stereo.stereoPlane->left[i], on ? 0.5f : 0.0f) << i;
            EXPECT_EQ (stereo.stereoPlane->right[i], on ? -0.5f : 0.0f) << i;
        }
    }
}

TEST (ChainModule, ABlockWithoutIncomingNotesDoesNotRepeatEarlierVoices)
{
    Rig rig;
    auto played = FrameWithVoices (2);
    // Leaves two voices in the module's own frame. The block below brings an empty frame without a
    // ProcessNotes call before it, so returning the module's frame instead would play those voices
    // again.
    rig.module->ProcessNotes (&played);

    SkelmorFrame silence;
    AudioBlock block (AudioBlock::mono, 128);
    block.GetMono();
    const auto* out = rig.module->ProcessBlock (&block, &silence, nullptr);
    ASSERT_NE (out, nullptr);
    EXPECT_EQ (out->count, 0);
}

namespace
{
    class Loop final : public RenderLoop
    {
    public:
        int32_t GetFrameCount() const override { return 1; }
    };

    RackLayoutNode Leaf (int32_t hostId)
    {
        RackLayoutNode leaf;
        leaf.hostId = hostId;
        return leaf;
    }

    // A header drawn in a rack whose second top-level node is its chain: the given members follow the listed heads.
    struct Face
    {
        Face (int host, const std::vector<RackLayoutNode>& chain) : api (host)
        {
            // Has to be set before the module is built, so that textures requested during
            // construction are real ones.
            api.makeTextures = true;
            api.layout.children = { Leaf (1), RackLayoutNode {} };
            api.layout.children[1].children = chain;
            module = std::make_unique<ChainModule> (api, LoadData {});
            module->renderLoop = &loop;
            // No slot has been added yet at this point. Tests call AddSlot afterwards and then
            // draw again, and names are checked only after that second drawing.
            module->DrawHeader ("ignored");
        }

        // Clears layer 0 and the parameter areas first, so checks see the latest drawing only.
        // What the module remembers, such as an open picker, carries over. The face starts at x
        // 100, y 50, and mouse positions are in the same coordinates.
        void Draw (const MouseState& mouse, float w = 200.0f, float h = 400.0f)
        {
            loop.layers[0].clear();
            loop.parameterAreas.clear();
            Sprite area;
            area.x = 100.0f;
            area.y = 50.0f;
            area.w = w;
            area.h = h;
            module->Render (area, mouse, loop);
        }

        // Leaves out parameter 0, the switch, which is no member place. The pointers lead into the
        // loop's own list, which the next Draw clears, so fetch them again after each drawing.
        std::vector<const ParameterArea*> MemberAreas() const
        {
            std::vector<const ParameterArea*> areas;
            for (const auto& entry : loop.parameterAreas)
                if (entry.parameter != 0)
                    areas.push_back (&entry);
            return areas;
        }

        ChainAPI api;
        Loop loop;
        std::unique_ptr<ChainModule> module;
    };

    MouseState MouseAt (float x, float y)
    {
        MouseState mouse;
        mouse.x = (int32_t) x;
        mouse.y = (int32_t) y;
        return mouse;
    }
}

TEST (ChainFace, TitlesAndTheMasterChain)
{
    // Hosts 5, 12 and 19 lie seven apart and are numbered 1 to 3; host 7 is not one of that series
    // and gets the bare word.
    const std::pair<int, const char*> titles[] = { { 5, "Chain 1" }, { 12, "Chain 2" }, { 19, "Chain 3" }, { 7, "Chain" } };
    for (const auto& [host, title] : titles)
    {
        Face face (host, { Leaf (host), Leaf (40) });
        face.api.AddSlot (host, "Chain");
        face.api.AddSlot (40, "Dynamics");
        face.module->DrawHeader ({});
        EXPECT_EQ (face.module->title, title) << host;
        // Child 0 is the header itself, so the members start at child 1.
        EXPECT_EQ (face.module->firstMember, 1);
    }

    // A mixer heads the master chain; its chain header comes second and lists from the third child on.
    Face master (27, { Leaf (26), Leaf (27), Leaf (31) });
    master.api.AddSlot (26, "Mixer");
    master.api.AddSlot (27, "Chain");
    master.api.AddSlot (31, "Reverb:Hall.wav");
    master.module->DrawHeader ({});
    EXPECT_EQ (master.module->title, "Master Chain");
    EXPECT_EQ (master.module->firstMember, 2);
    master.Draw (MouseAt (0.0f, 0.0f));
    // Only the part before the colon is shown, so the file name is left out.
    EXPECT_EQ (master.module->memberNames[0], "Reverb");
    // The second place would be child 2 + 1 = 3, past the three children, and so it is empty.
    EXPECT_EQ (master.module->memberNames[1], "");
}

TEST (ChainFace, MemberLabelsNamesStatesAndPlaces)
{
    // Two kinds of empty place are covered: the fifth is a child with host 0, the sixth has no
    // child at all.
    Face face (5, { Leaf (5), Leaf (41), Leaf (42), Leaf (43), Leaf (44), Leaf (0) });
    face.api.AddSlot (5, "Chain");
    face.api.AddSlot (41, "nam:/Amps/Clean.nam");
    face.api.AddSlot (42, "Modulators");
    face.api.AddSlot (43, "Dynamics");
    face.api.AddSlot (44, "Legato", 0.0f);
    // Dynamics at 0.005 is already shown as off, while Modulators is not shown as off even at 0.
    // Legato is on, but its panel width of 0 makes it hidden.
    face.api.memberLevels = { { 41, 1.0f }, { 42, 0.0f }, { 43, 0.005f }, { 44, 1.0f } };

    // Until the header is drawn the face knows no chain.
    EXPECT_EQ (face.module->memberNames[0], "?");
    face.Draw (MouseAt (0.0f, 0.0f));

    const std::string names[] = { "Neural Amp", "Modulators", "Dynamics", "Legato", "", "" };
    const bool off[] = { false, false, true, false, true, true };
    const bool hidden[] = { false, false, false, true, false, false };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (face.module->memberNames[i], names[i]) << i;
        EXPECT_EQ (face.module->memberOff[i], off[i]) << i;
        EXPECT_EQ (face.module->memberHidden[i], hidden[i]) << i;
    }

    // A narrow face lists the members in one column; every place is a parameter area of the header.
    auto areas = face.MemberAreas();
    // All six places get an area, the hidden and the empty ones too. On a face 200 wide from x
    // 100, the margin of 5 on each side leaves 190, and the rows start 44 below the top, 41 apart.
    ASSERT_EQ (areas.size(), 6u);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (areas[(size_t) i]->hostId, 5);
        EXPECT_EQ (areas[(size_t) i]->parameter, 1 + i);
        EXPECT_FLOAT_EQ (areas[(size_t) i]->area.x, 105.0f);
        EXPECT_FLOAT_EQ (areas[(size_t) i]->area.w, 190.0f);
        EXPECT_FLOAT_EQ (areas[(size_t) i]->area.y, 94.0f + 41.0f * (float) i);
    }
    // Label sprites for every member but the hidden one, after the header and body.
    int labels = 0;
    // Labels are recognised by their texture. Five are expected because the two empty places have
    // one as well; only Legato's is left out.
    for (const auto& sprite : face.loop.layers[0])
        for (int i = 0; i < 6; ++i)
            labels += sprite.texture == face.module->memberTextures[i] ? 1 : 0;
    EXPECT_EQ (labels, 5);

    // A wide face fills two columns of three rows.
    face.Draw (MouseAt (0.0f, 0.0f), 400.0f, 200.0f);
    areas = face.MemberAreas();
    ASSERT_EQ (areas.size(), 6u);
    for (int i = 0; i < 6; ++i)
    {
        // Columns of 190 start at 110 and 300 and end at 490, 10 short of the right edge. Places
        // run down the first column before the second: index 4 is at x 300 and in row 1, y 113.
        EXPECT_FLOAT_EQ (areas[(size_t) i]->area.x, 110.0f + (i < 3 ? 0.0f : 190.0f)) << i;
        EXPECT_FLOAT_EQ (areas[(size_t) i]->area.y, 72.0f + 41.0f * (float) (i % 3)) << i;
        EXPECT_FLOAT_EQ (areas[(size_t) i]->area.w, 190.0f) << i;
    }
}

TEST (ChainFace, ClickingAMemberClosesPluginWindowsAndDraggingOneOffersIt)
{
    Face face (5, { Leaf (5), Leaf (41) });
    face.api.AddSlot (5, "Chain");
    face.api.AddSlot (41, "Dynamics");
    face.api.memberLevels[41] = 1.0f;

    // The first member's label of a 200 × 400 face spans y 95.4 .. 133.5.
    auto click = MouseAt (150.0f, 110.0f);
    click.clicked = 1;
    face.Draw (click);
    EXPECT_EQ (face.api.commands, std::vector<int> { 1 });
    // A click something else has taken must be ignored, so the count stays at the one command from
    // before.
    click.mouseTaken = 1;
    face.Draw (click);
    EXPECT_EQ (face.api.commands.size(), 1u);

    auto drag = MouseAt (150.0f, 110.0f);
    drag.dragging = 1;
    drag.buttonDown = 1;
    drag.dragDistanceX = 300;
    drag.dragDistanceY = -20;
    face.Draw (drag);
    EXPECT_EQ (face.api.hoverHost, 41);
    EXPECT_EQ (face.api.hoverSprite.texture, face.module->memberTextures[0]);
    EXPECT_FLOAT_EQ (face.api.hoverSprite.w, 190.0f);
    // The dragged label is centred on the mouse position plus the drag distance: 150 + 300 = 450
    // and 110 - 20 = 90. Moving the label from its own centre at x 200 would give 500 instead.
    EXPECT_FLOAT_EQ (face.api.hoverSprite.x + 0.5f * face.api.hoverSprite.w, 450.0f);
    EXPECT_FLOAT_EQ (face.api.hoverSprite.y + 0.5f * face.api.hoverSprite.h, 90.0f);
    EXPECT_EQ (face.api.hoverSprite.meter, 0.0f);

    // An empty place cannot be dragged.
    face.api.hoverHost = 0;
    // The second place begins at 94 + 41 = 135, so y 150 lies on it, and this chain has no member
    // there. The recorded host was reset first, as it still held 41.
    drag.y = 150;
    face.Draw (drag);
    EXPECT_EQ (face.api.hoverHost, 0);
}

// Before any catalogue exists a click on a place starts the plug-in scan; during a scan it only closes the plug-in
// windows; either way the status line says what goes on. Afterwards it opens the module browser for the chain's index in the rack and the place's index in the chain.
TEST (ChainFace, ClickingAPlaceScansForPluginsOrOpensTheModuleBrowserForIt)
{
    Face face (5, { Leaf (5), Leaf (41) });
    face.api.AddSlot (5, "Chain");
    face.api.AddSlot (41, "Dynamics");
    // Stands in for the plain loop because it collects the views opened during a drawing, which
    // are counted below.
    RenderComponent component { nullptr };
    auto click = MouseAt (150.0f, 160.0f);
    click.clicked = 1;
    Sprite area;
    area.x = 100.0f;
    area.y = 50.0f;
    area.w = 200.0f;
    area.h = 400.0f;

    struct Case
    {
        bool scanning;
        int32_t count;
        int scans;
        size_t views;
        const char* status;
    };
    const char* const started = "Scanning for plug-ins. Click again when the scan has finished to choose one.";
    const char* const running = "The plug-in scan is still running.";
    // The cases run in order on one face, so scans and views are running totals. The first click
    // starts the only scan. The third shows that plug-ins already found do not open the browser
    // while a scan is running.
    for (const auto& c : { Case { false, 0, 1, 0, started }, Case { true, 0, 1, 0, running },
                           Case { true, 12, 1, 0, running }, Case { false, 12, 1, 1, "" } })
    {
        face.api.scanning = c.scanning;
        face.api.pluginCount = c.count;
        face.api.status.clear();
        face.module->Render (area, click, component);
        EXPECT_EQ (face.api.scansStarted, c.scans) << c.scanning << " " << c.count;
        EXPECT_EQ (component.opening.size(), c.views) << c.scanning << " " << c.count;
        EXPECT_EQ (face.api.status, c.status) << c.scanning << " " << c.count;
    }
    // One closing command for each of the four clicks, whichever way the click went.
    EXPECT_EQ (face.api.commands, std::vector<int> (4, 1));
    ASSERT_EQ (component.opening.size(), 1u);
    auto* browser = dynamic_cast<HeaderPluginSelectorView*> (component.opening.back());
    ASSERT_NE (browser, nullptr);
    // The chain is the second top-level node, index 1. The click at y 160 is on place 1, and with
    // the header as child 0 that makes slot 2.
    EXPECT_EQ (browser->chainIndex, 1);
    EXPECT_EQ (browser->slotIndex, 2);
}

TEST (ChainFace, ColourPickerSetsTheChainColourAndClosesWhenTheMouseLeaves)
{
    Face face (5, { Leaf (5) });
    face.api.AddSlot (5, "Chain");
    const uint32_t built = face.module->colour.load();

    // Over the colour button near the right end of the header. Hovering only explains it in the
    // status line; a click is needed to open the picker.
    auto over = MouseAt (285.0f, 60.0f);
    face.Draw (over);
    EXPECT_EQ (face.api.status, "Change the color of this chain.");
    EXPECT_FALSE (face.module->pickerOpen);

    over.clicked = 1;
    face.Draw (over);
    ASSERT_TRUE (face.module->pickerOpen);
    // Opened, the picker shows the construction marker, whose colour differs from the construction formula's.
    EXPECT_EQ (face.api.slotColours.at (5), ColourFromHsv (face.module->hue, 0.5f, 0.75f));

    // The picker square is 200 wide from y 94; its centre picks saturation 0.25 and value 0.5.
    auto centre = MouseAt (200.0f, 194.0f);
    // The picker follows a held button and needs no new click, so colours can be changed while
    // dragging.
    centre.buttonDown = 1;
    face.Draw (centre);
    EXPECT_FLOAT_EQ (face.module->pickerX, 0.5f);
    EXPECT_FLOAT_EQ (face.module->pickerY, 0.5f);
    EXPECT_EQ (face.module->colour.load(), ColourFromHsv (face.module->hue, 0.25f, 0.5f));
    EXPECT_NE (face.module->colour.load(), built);

    // On the ring straight below the centre the hue is 0; straight right it is a quarter turn.
    auto ring = MouseAt (200.0f, 284.0f);
    ring.buttonDown = 1;
    face.Draw (ring);
    EXPECT_FLOAT_EQ (face.module->hue, 0.0f);
    ring = MouseAt (290.0f, 194.0f);
    ring.buttonDown = 1;
    face.Draw (ring);
    EXPECT_FLOAT_EQ (face.module->hue, 0.25f);
    // The host's slot must follow each change, not just the module's own colour.
    EXPECT_EQ (face.api.slotColours.at (5), face.module->colour.load());

    // Left of and above the whole face, with no button held, so leaving alone is enough to close
    // the picker.
    face.Draw (MouseAt (20.0f, 20.0f));
    EXPECT_FALSE (face.module->pickerOpen);
}

/*
 * Draws the bow instrument's panel through a fake render loop and checks what arrives there: the
 * text on knobs and reels, the shapes recorded in textures, and the places of the sprites.
 * Parameters are set through the module API and player states through PublishSnapshot; either
 * shows up when a frame or a single parameter is drawn afterwards. Mouse gestures are played as a
 * series of frames, and their effect is read back from the API's parameter sources. The last test
 * renders whole panels after real playing and saves them as images.
 */
#include "instruments/bow/BowModule.h"

#include "tests/support/face/FaceSnapshot.h"
#include "tests/synths/KeyboardInstrumentFace.h"
#include "ui/render/CommandBuffer.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
    using BowFace = KeyboardInstrumentFace<BowProcessor>;
    constexpr int host = BowFace::host;
    constexpr float W = BowFace::size, H = BowFace::size;

    // The picture's rectangle inside the 400-pixel panel.
    const Sprite picture = Rect (0.01f * W, 0.24f * H, 0.32f * 0.98f * W, 0.65f * 0.75f * H);

    // One draw record of a texture's plane, decoded.
    struct Record
    {
        // Only the members that belong to the op are filled: colour for Colour, values for the
        // shapes and Text, text for Text alone.
        DrawOp op;
        uint32_t colour = 0;
        std::vector<float> values;
        std::string text;
    };

    // Walks the byte stream of plane 0 from record to record. The first byte of a record is its op
    // and the operands follow directly.
    std::vector<Record> Records (const Texture* texture)
    {
        std::vector<Record> records;
        const auto* plane = static_cast<const SecretTexture*> (texture)->ReadPlane (0);
        for (int32_t offset = 0; offset < plane->size;)
        {
            // A size of 0 means that no record can be measured here. The walk must stop then, as
            // the offset would not advance any more.
            const int32_t size = MeasureRecord (plane->data, plane->size, offset);
            if (size == 0)
                break;
            const uint8_t* at = plane->data + offset;
            Record r { (DrawOp) at[0] };
            const auto floats = [&] (int n) {
                for (int i = 0; i < n; ++i)
                {
                    float v;
                    // The floats start one byte after the op and so are not aligned; copying the
                    // bytes avoids a misaligned read.
                    std::memcpy (&v, at + 1 + 4 * i, 4);
                    r.values.push_back (v);
                }
            };
            switch (r.op)
            {
                case DrawOp::Colour: std::memcpy (&r.colour, at + 1, 4); break;
                case DrawOp::Line:
                case DrawOp::Ellipse:
                case DrawOp::Rectangle: floats (5); break;
                case DrawOp::RoundedRect: floats (6); break;
                case DrawOp::Text:
                    floats (4);
                    // The string starts at byte 19: one byte of op, 16 bytes for the four floats,
                    // and two more bytes before the characters. It is read up to its terminating
                    // zero.
                    r.text = reinterpret_cast<const char*> (at + 19);
                    break;
                // Other ops are still recorded, without operands, so that the walk covers the
                // whole plane.
                default: break;
            }
            records.push_back (r);
            offset += size;
        }
        return records;
    }

    int32_t Count (const std::vector<Record>& records, DrawOp op)
    {
        return (int32_t) std::count_if (records.begin(), records.end(), [op] (const Record& r) { return r.op == op; });
    }

    std::set<uint32_t> Colours (const std::vector<Record>& records)
    {
        std::set<uint32_t> colours;
        for (const auto& r : records)
            if (r.op == DrawOp::Colour)
                colours.insert (r.colour);
        return colours;
    }

    // The multiplication copies the level into all three colour bytes under full alpha: 61 is 0x3d
    // and gives 0xff3d3d3d. The level must stay within 0 to 255, or it would carry into the next
    // byte.
    uint32_t Grey (int level) { return 0xff000000u + (uint32_t) level * 0x010101u; }

    // Sprites are recognised by the identity of their texture, so the number found tells how often
    // a marker was placed in the latest frame.
    std::vector<Sprite> SpritesOf (const BowFace& face, const Texture* texture)
    {
        std::vector<Sprite> found;
        for (const auto& s : face.sprites)
            if (s.texture == texture)
                found.push_back (s);
        return found;
    }

    // The centre of a sprite in the picture's fractions.
    std::pair<float, float> Centre (const Sprite& s)
    {
        // With a 400-pixel panel the picture starts at (4, 96) and measures 125.44 by 195, so a
        // sprite centred on x = 66.72 gives 0.5.
        return { (s.x + s.w / 2.0f - picture.x) / picture.w, (s.y + s.h / 2.0f - picture.y) / picture.h };
    }

    // Draws one knob into a fresh texture, so text from an earlier drawing cannot match. Drawing
    // also clears the knob's changed flag, which the technique test relies on.
    bool KnobShows (BowModule& bow, int32_t index, const char* text)
    {
        SecretTexture probe;
        probe.SetSize (88.0f, 88.0f);
        bow.DrawParameter (index, &probe, true);
        return probe.ShowsText (text);
    }

    // Keeps the index of the last parameter reported as hovered; -1 stands until the first report.
    class HoverModuleAPI : public FaceModuleAPI
    {
    public:
        using FaceModuleAPI::FaceModuleAPI;
        void SetHoveredParameter (int, int parameter) override { hovered = parameter; }
        int hovered = -1;
    };
}

TEST (BowFace, TheCrescendoAndHarmonicTouchKnobsNameTheirPlaces)
{
    // The values fit 3600 ms times the square of the knob: 0.5 gives 900 ms, and 0.01 gives 0.36
    // ms, shown as 0 ms. Exactly zero has its own name, 2.0 reads like 1.0, and NaN reads like
    // zero.
    const std::pair<float, const char*> crescendo[] { { 0.0f, "Natural" }, { 0.01f, "0 ms" }, { 0.5f, "900 ms" },
                                                      { 1.0f, "3.60 s" }, { 2.0f, "3.60 s" }, { NAN, "Natural" } };
    for (const auto& [value, text] : crescendo)
        EXPECT_EQ (BowModule::CrescendoText (value), text) << value;

    // Whole harmonics own the quarter marks, read as doubles near them; the floats 0.22f and 0.28f are not.
    for (int k = 0; k <= 4; ++k)
        for (const double offset : { -1e-9, 0.0, 1e-9 })
        {
            static const char* const names[] { "Ordinary", "2nd harmonic", "3rd harmonic", "4th harmonic", "5th harmonic" };
            // The clamp only matters at the ends, where -1e-9 becomes 0 and 1 + 1e-9 becomes 1.
            const double v = std::clamp (0.25 * k + offset, 0.0, 1.0);
            EXPECT_EQ (BowModule::HarmonicTouchText ((float) v), names[k]) << v;
        }
    // Between two marks the text names both neighbours: 0.375 lies halfway from 0.25, the 2nd
    // harmonic, to 0.5, the 3rd. Values below the range and NaN fall back to the ordinary place.
    const std::pair<float, const char*> between[] { { 0.02f, "Ordinary" }, { 0.1f, "Touching in" }, { 0.23f, "2nd harmonic" },
                                                    { 0.27f, "2nd harmonic" }, { 0.375f, "2nd to 3rd" }, { 0.6f, "3rd to 4th" },
                                                    { 0.9f, "4th to 5th" }, { -0.5f, "Ordinary" }, { NAN, "Ordinary" } };
    for (const auto& [value, text] : between)
        EXPECT_EQ (BowModule::HarmonicTouchText (value), text) << value;

    BowFace face;
    auto& bow = face.Instrument();
    face.api.SetParameterValue (host, BowModule::crescendo, 0.5f);
    EXPECT_TRUE (KnobShows (bow, BowModule::crescendo, "900 ms"));
    face.api.SetParameterValue (host, BowModule::harmonicTouch, 0.375f);
    SecretTexture probe;
    probe.SetSize (88.0f, 88.0f);
    bow.DrawParameter (BowModule::harmonicTouch, &probe, true);
    EXPECT_TRUE (probe.ShowsText ("2nd to 3rd"));
    EXPECT_TRUE (probe.ShowsText ("Harmonic touch"));
}

TEST (BowFace, TheKnobGridFollowsTheTechnique)
{
    BowFace face;
    auto& bow = face.Instrument();
    const std::set<int32_t> all { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 };
    EXPECT_EQ (face.Frame(), all);

    face.api.SetParameterValue (host, BowModule::technique, 0.8f);
    const char* const plucked[] { "Strength", "Pull speed", "Pluck point", "Damping" };
    for (int32_t k = 0; k < 4; ++k)
    {
        // The flag has to be read before KnobShows, whose drawing resets it. It is set although
        // only the technique was moved, because these four knobs change their names with it.
        EXPECT_TRUE (bow.ParameterChanged (BowModule::dynamics + k));
        EXPECT_TRUE (KnobShows (bow, BowModule::dynamics + k, plucked[k])) << k;
        EXPECT_FALSE (bow.ParameterChanged (BowModule::dynamics + k)) << k;
    }
    auto pizzicato = all;
    // Plucking takes the harmonic touch knob out of the frame altogether, while the other thirteen
    // stay; going back below the switch at 0.75 returns it.
    pizzicato.erase (BowModule::harmonicTouch);
    EXPECT_EQ (face.Frame(), pizzicato);
    face.api.SetParameterValue (host, BowModule::technique, 0.7f);
    EXPECT_EQ (face.Frame(), all);
    const char* const bowed[] { "Dynamics", "Bow weight", "Contact", "Separation" };
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_TRUE (KnobShows (bow, BowModule::dynamics + k, bowed[k])) << k;
    // The harmonic touch knob sits in row 2, column 1 of the grid right of the picture.
    const Sprite touch = face.AreaOf (BowModule::harmonicTouch);
    // The lower area is 392 pixels wide and starts at x = 4. The grid begins at 0.33 of it, with
    // three columns and three rows of 100 pixels, so the centre of row 2, column 1 is about
    // (260.7, 346).
    const float lowerY = 0.24f * H, lowerW = 0.98f * W;
    EXPECT_NEAR (touch.x + touch.w / 2.0f, 0.01f * W + (0.33f + 1.5f * 0.67f / 3.0f) * lowerW, 1.0f);
    EXPECT_NEAR (touch.y + touch.h / 2.0f, lowerY + 2.5f * 0.75f * H / 3.0f, 1.0f);
}

TEST (BowFace, ReelsSetConstantKnobsACabledOneDragsLikeAKnobAndHoverIsReported)
{
    HoverModuleAPI api (host);
    BowProcessor processor (api, host, LoadData {}, 48000);
    auto& bow = processor.GetInstrument();
    // Draws one frame with the given mouse state and hands back its own render loop, so the layers
    // inspected later hold that frame only.
    const auto frame = [&] (const MouseState& mouse) {
        FakeRenderLoop loop;
        processor.Draw (Rect (0.0f, 0.0f, W, H), Sprite {}, mouse, KeyState {}, loop);
        return loop;
    };
    // Hovering the players reel reports its knob.
    MouseState over;
    over.x = (int) ((0.25f + 0.005f + 0.12f) * W);
    over.y = (int) (0.165f * H);
    frame (over);
    EXPECT_EQ (api.hovered, BowModule::players);

    // A reel's choice writes index / (count - 1) into a constant knob only.
    bow.Selector (BowModule::players).DoAction (7);
    // Item 7 is the last of eight, so 7 / 7 is written.
    EXPECT_FLOAT_EQ (api.own[BowModule::players].value, 1.0f);

    // A cabled lineup reel shows the cable icon at its left and its item right of it, and a drag moves the knob.
    api.ConnectCable (CabledModuleAPI::driverHost, 0, host, BowModule::lineup);
    api.driver[0].value = 0.25f;
    // The rack draws the header, and with it the icon, when it shows the face.
    FakeRenderLoop shown;
    processor.ResetView (&shown);
    const auto loop = frame ({});
    // The icon has no accessor here and is found by its place: a textured sprite starting in the
    // left 20 pixels, between y = 44 and 88, and narrower than 24 pixels.
    const Texture* icon = nullptr;
    for (const auto& s : loop.layers[0])
        if (s.texture != nullptr && s.x < 0.05f * W && s.y >= 0.11f * H && s.y < 0.22f * H && s.w < 0.06f * W)
            icon = s.texture;
    // The records are read through this pointer next, so the test has to end here if no icon was
    // found.
    ASSERT_NE (icon, nullptr);
    // The icon is the cable widget without a label: its knob fills the icon (from 0.15 to 0.85) where a labelled one
    // would shrink to leave room for the label below it.
    const auto iconRecords = Records (icon);
    float widest = 0.0f;
    for (const auto& r : iconRecords)
        if (r.op == DrawOp::Ellipse)
            widest = std::max (widest, r.values[2]);
    EXPECT_NEAR (widest, 0.7f, 1e-6f);
    EXPECT_EQ (Count (iconRecords, DrawOp::Text), 0);
    // The press lands at about (48, 66), right of the icon and on the reel's item.
    const int x = (int) (0.12f * W), y = (int) (0.165f * H);
    frame (Gesture::Press (x, y));
    for (int i = 1; i <= 6; ++i)
        frame (Gesture::Drag (x, y - 10 * i, 0, -10 * i, -10));
    frame (Released (x, y - 60));
    // Dragging 60 pixels upwards raises the driver's knob from 0.25. The reel's own source has to
    // remain a cable and not be replaced by a constant.
    EXPECT_GT (api.driver[0].value, 0.3f);
    EXPECT_EQ (api.own[BowModule::lineup].kind, ModulationSource::Cable);

    // The divisi reel is redrawn once as the players reel crosses Solo.
    SecretTexture probe;
    probe.SetSize (96.0f, 44.0f);
    // The players knob stands at 1 from the choice above, so the step to 0 and the step on to 1/7
    // both cross Solo, and the divisi reel has to report a change both times.
    for (const float players : { 0.0f, 1.0f / 7.0f })
    {
        api.SetParameterValue (host, BowModule::players, players);
        EXPECT_TRUE (bow.ParameterChanged (BowModule::divisi)) << players;
        // Without clearing, the label drawn in the first pass would still be found in the second.
        probe.Clear();
        bow.DrawParameter (BowModule::divisi, &probe, false);
        EXPECT_TRUE (probe.ShowsText (players == 0.0f ? "Double stops" : "Divisi")) << players;
        EXPECT_FALSE (bow.ParameterChanged (BowModule::divisi)) << players;
    }
}

TEST (BowFace, TheSeatingChartShowsEachSeatedPlayer)
{
    BowFace face;
    auto& bow = face.Instrument();
    face.Frame();
    const auto pictures = bow.Pictures();
    const auto chart = Records (pictures.seating);
    // The arc of 32 segments, and the greys of the chart.
    EXPECT_EQ (Count (chart, DrawOp::Line), 32);
    for (const int level : { 61, 115, 199 })
        EXPECT_TRUE (Colours (chart).count (Grey (level))) << level;
    for (const auto* marker : { pictures.bar, pictures.finger, pictures.openString, pictures.touch, pictures.pluck })
        EXPECT_TRUE (Colours (Records (marker)).count (Grey (250)));
    EXPECT_TRUE (Colours (Records (pictures.idle)).count (Grey (138)));
    // The open-string ring is an outline of 0.19 in 0.12..0.88.
    const auto ring = Records (pictures.openString);
    ASSERT_EQ (Count (ring, DrawOp::Ellipse), 1);
    for (const auto& r : ring)
        if (r.op == DrawOp::Ellipse)
        {
            EXPECT_NEAR (r.values[0], 0.12f, 0.001f);
            EXPECT_NEAR (r.values[2], 0.76f, 0.001f);
            EXPECT_NEAR (r.values[4], 0.19f, 0.001f);
        }

    // A Mixed octet: chairs 1, 4 and 7 are violins, idle; chair 0 a cello playing C4 and E4.
    BowDisplaySnapshot snapshot;
    snapshot.lineup = 4;
    snapshot.playerCount = 8;
    // Families are numbered cello 0, viola 1, violin 2 and bass 3; this is the seating of a mixed
    // ensemble of eight, with two, two, three and one of them.
    const int32_t families[] { 0, 2, 1, 3, 2, 1, 0, 2 };
    for (int32_t j = 0; j < 8; ++j)
        snapshot.players[(size_t) j].family = families[j];
    // The higher note is put in the first slot on purpose for the check below: the text must read
    // C4 before E4, in order of pitch and not of slots.
    snapshot.players[0].voices[0] = { 2, 0.2f, 0.0f, 0, 64.0f };
    snapshot.players[0].voices[1] = { 1, 0.3f, 0.0f, 0, 60.0f };
    bow.PublishSnapshot (snapshot);
    face.Frame();
    EXPECT_TRUE (pictures.players[0]->ShowsText ("C4  E4"));
    const auto dots = SpritesOf (face, pictures.idle);
    // Eight players less the one on chair 0, who is playing.
    ASSERT_EQ (dots.size(), 7u);
    // The first violin sits at the group's centre line, x = 0.23, and the next two share a row
    // 0.128 further down, 0.105 to either side.
    const std::pair<float, float> violins[] { { 0.23f, 0.55f + 0.143f }, { 0.23f - 0.105f, 0.55f + 0.143f + 0.128f },
                                              { 0.23f + 0.105f, 0.55f + 0.143f + 0.128f } };
    for (const auto& [x, y] : violins)
    {
        bool found = false;
        // The order of the sprites is left open, so a seat counts as found when one of the dots
        // lies within 0.005 of it.
        for (const auto& dot : dots)
        {
            const auto [cx, cy] = Centre (dot);
            found = found || (std::abs (cx - x) < 0.005f && std::abs (cy - y) < 0.005f);
        }
        EXPECT_TRUE (found) << x << " " << y;
    }
    const auto texts = SpritesOf (face, pictures.players[0]);
    ASSERT_EQ (texts.size(), 1u);
    EXPECT_NEAR (texts[0].w / picture.w, 0.42f, 0.002f);
}

TEST (BowFace, TheStringDiagramShowsFingersTheBowAndOnlyItsOwnLineup)
{
    BowFace face;
    auto& bow = face.Instrument();
    // The lineup reel has five items, so its knob value times 4 is the item: 0.25 is item 1, the
    // cellos, which matches the snapshot's lineup further down.
    face.api.SetParameterValue (host, BowModule::lineup, 0.25f);
    face.Frame();
    const auto pictures = bow.Pictures();
    const auto cello = Records (pictures.families[0]);
    // The cello's C string, which may sound below its open note, is drawn from the extension's end at 0.095.
    std::vector<Record> lines;
    for (const auto& r : cello)
        if (r.op == DrawOp::Line)
            lines.push_back (r);
    // Six lines are needed before the first two are read: the first is the extended low string,
    // the second a string starting at the usual 0.18.
    ASSERT_EQ (lines.size(), 6u);
    EXPECT_NEAR (lines[0].values[1], 0.095f, 1e-6f);
    EXPECT_NEAR (lines[1].values[1], 0.18f, 1e-6f);
    for (const int level : { 61, 158, 194, 207, 214 })
        EXPECT_TRUE (Colours (cello).count (Grey (level))) << level;
    face.api.SetParameterValue (host, BowModule::lineup, 0.0f);
    face.Frame();
    const auto basses = Records (pictures.families[3]);
    const auto firstLine = std::find_if (basses.begin(), basses.end(), [] (const Record& r) { return r.op == DrawOp::Line; });
    ASSERT_NE (firstLine, basses.end());
    EXPECT_NEAR (firstLine->values[1], 0.095f, 1e-6f);

    // Five cellos on the D string crowd into two rows; the focus player's resting bow is drawn as eight dashes.
    face.api.SetParameterValue (host, BowModule::lineup, 0.25f);
    BowDisplaySnapshot snapshot;
    snapshot.lineup = 1;
    snapshot.playerCount = 5;
    // All five fingers are on string 1, at stop positions 0, 0.1, 0.2, 0.3 and 0.4.
    for (int32_t j = 0; j < 5; ++j)
        snapshot.players[(size_t) j].voices[0] = { 1, 0.1f * (float) j, 0.0f, 0, 50.0f };
    // A reference into the local snapshot: changes made through it reach the face only when the
    // snapshot is published again.
    auto& focus = snapshot.players[0];
    focus.bowing = 1;
    focus.bowString = 1.0f;
    focus.bowHairFraction = 0.5f;
    focus.contactPosition = 0.1f;
    bow.PublishSnapshot (snapshot);
    face.Frame();
    const auto fingers = SpritesOf (face, pictures.finger);
    const auto open = SpritesOf (face, pictures.openString);
    // Open and stopped notes use different markers, so only their sum gives the five players.
    ASSERT_EQ (fingers.size() + open.size(), 5u);
    EXPECT_EQ (open.size(), 1u); // stop position 0: the open string's ring
    std::set<int> rows;
    for (const auto* list : { &fingers, &open })
        for (const auto& s : *list)
            rows.insert ((int) std::lround (s.y + s.h / 2.0f));
    EXPECT_GE (rows.size(), 2u);
    const auto bars = SpritesOf (face, pictures.bar);
    // Eight dashes and the frog.
    EXPECT_EQ (bars.size(), 9u);

    // A bow moving on the string is one bar; another lineup's snapshot draws no players.
    focus.stringActivity = { 0.0f, 0.5f, 0.0f, 0.0f };
    bow.PublishSnapshot (snapshot);
    face.Frame();
    // One solid bar and the frog.
    EXPECT_EQ (SpritesOf (face, pictures.bar).size(), 2u);
    EXPECT_EQ (SpritesOf (face, pictures.finger).size(), 4u + 1u); // four stopped fingers and a contact dot
    // The knob now selects item 3 while the last published snapshot still says lineup 1, so its
    // players must vanish without a new snapshot.
    face.api.SetParameterValue (host, BowModule::lineup, 0.75f);
    face.Frame();
    EXPECT_TRUE (SpritesOf (face, pictures.finger).empty());
    EXPECT_TRUE (SpritesOf (face, pictures.bar).empty());
}

TEST (BowFace, DraggingAReelChoosesAnItemOfAConstantKnobOnly)
{
    // The players reel: its one row is its 0.11 of the panel's height.
    const int x = (int) ((0.255f + 0.12f) * W), y = (int) (0.165f * H);
    const int row = (int) (0.11f * H);
    // Drags upwards by one row in four steps of 11 pixels and releases. The 120 frames without
    // input afterwards let the reel come to rest before its value is read.
    const auto drag = [&] (BowFace& face) {
        face.Frame (Gesture::Press (x, y));
        for (int i = 1; i <= 4; ++i)
            face.Frame (Gesture::Drag (x, y - row * i / 4, 0, -row * i / 4, -row / 4));
        face.Frame (Released (x, y - row));
        for (int i = 0; i < 120; ++i)
            face.Frame();
    };
    BowFace face;
    drag (face);
    const float v = face.api.own[BowModule::players].value;
    // The reel has to leave item 3 and stop on an item: with eight items the valid values are
    // multiples of 1/7, so seven times the value must be whole.
    EXPECT_NE (v, 3.0f / 7.0f);
    EXPECT_NEAR (7.0f * v, std::round (7.0f * v), 1e-5f);

    BowFace modulated;
    // The same gesture on a knob driven by a sine must change neither the kind of the source nor
    // its value.
    ModulationSource wave;
    wave.kind = ModulationSource::Sine;
    wave.value = 0.3f;
    modulated.api.own[BowModule::players] = wave;
    drag (modulated);
    EXPECT_EQ (modulated.api.own[BowModule::players].kind, ModulationSource::Sine);
    EXPECT_FLOAT_EQ (modulated.api.own[BowModule::players].value, 0.3f);
}

namespace
{
    // Plays a chord through the node for half a second so that the picture shows real playing.
    void PlayChord (BowFace& face, std::initializer_list<float> pitches)
    {
        AudioBlock block (AudioBlock::mono, 128);
        block.GetStereo();
        std::vector<NoteRow> rows;
        for (int32_t b = 0; b < 200; ++b)
        {
            int32_t s = 0;
            for (const float p : pitches)
            {
                // A note keeps its id, 200 plus its place in the chord, through all the blocks
                // while its age grows by one, so the node sees one held note and not 200 new ones.
                rows.push_back ({ b, 200 + s, b + 1, s, (int32_t) std::lround (p), p, 90.0f, 90.0f });
                ++s;
            }
        }
        // 200 blocks of 128 samples are 25600 samples, about 0.53 s at 48 kHz.
        for (int32_t b = 0; b < 200; ++b)
        {
            SkelmorFrame frame = ScriptedFrame (rows, b);
            // The block is reused, so it is put back to one channel before being processed again.
            block.SetChannelCount (1);
            bool extra = false;
            face.processor->ProcessBlock (block, &frame, &extra);
        }
    }
}

// The images are meant to be looked at; the test itself only requires that the panel plays and
// that the file exists. A new face for each scene keeps knobs and sounding notes from carrying
// over.
TEST (BowFace, PicturesForInspection)
{
    {
        BowFace face;
        face.api.SetParameterValue (host, BowModule::players, 1.0f);
        PlayChord (face, { 36.0f, 48.0f, 55.0f, 64.0f, 72.0f });
        FaceSnapshot snapshot (*face.processor, (int) W, (int) H);
        ASSERT_TRUE (snapshot.Play ({}));
        EXPECT_TRUE (snapshot.Save ("bow-face-mixed-octet").existsAsFile());
    }
    {
        BowFace face;
        face.api.SetParameterValue (host, BowModule::lineup, 0.25f);
        // Zero players is Solo, so both notes fall to one cello as a double stop; the touch at
        // 0.25 is the 2nd harmonic.
        face.api.SetParameterValue (host, BowModule::players, 0.0f);
        face.api.SetParameterValue (host, BowModule::harmonicTouch, 0.25f);
        PlayChord (face, { 50.0f, 57.0f });
        FaceSnapshot snapshot (*face.processor, (int) W, (int) H);
        ASSERT_TRUE (snapshot.Play ({}));
        EXPECT_TRUE (snapshot.Save ("bow-face-cello-double-stop-harmonic").existsAsFile());
    }
    {
        BowFace face;
        face.api.SetParameterValue (host, BowModule::lineup, 0.75f);
        // Any value from 0.75 up plucks, so this panel shows the plucked names and leaves out the
        // harmonic touch knob.
        face.api.SetParameterValue (host, BowModule::technique, 1.0f);
        PlayChord (face, { 67.0f, 71.0f, 74.0f });
        FaceSnapshot snapshot (*face.processor, (int) W, (int) H);
        ASSERT_TRUE (snapshot.Play ({}));
        EXPECT_TRUE (snapshot.Save ("bow-face-pizzicato-violins").existsAsFile());
    }
}

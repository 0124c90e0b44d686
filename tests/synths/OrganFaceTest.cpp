/*
 * Operates the organ's panel as a player would: each frame draws the processor with one mouse
 * state, and the test then reads the registered areas or the parameter values on the fake API. A
 * drag needs a press frame first and a release frame last, and areas are as fresh as the last
 * frame drawn. The geometry below repeats the panel's proportions, so a change of layout has to be
 * made here too.
 */
#include "modules/synths/keyboards/OrganModule.h"

#include "state/LoadData.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/synths/KeyboardInstrumentFace.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
    using OrganFace = KeyboardInstrumentFace<OrganProcessor>;
    constexpr int host = OrganFace::host;
    constexpr float W = OrganFace::size, H = OrganFace::size;

    // The drawbar and tab area of the panel, and a drawbar's slot inside its column.
    const Sprite mainArea = Rect (0.26f * W, 0.218f * H, 0.73f * W, 0.47f * H);
    // The slot runs from 34% to 77% of the main area's height, about 81 pixels from y = 151 at
    // this size.
    const float slotTop = mainArea.y + 0.34f * mainArea.h;
    const float slotHeight = 0.43f * mainArea.h;
}

TEST (OrganFace, EachModelShowsItsOwnKnobsSelectorsAndMainArea)
{
    OrganFace face;
    const auto tonewheel = face.Frame();
    for (int32_t p : { 1, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17 })
        EXPECT_TRUE (tonewheel.count (p)) << p;
    for (int32_t p : { 18, 19, 20, 21, 22, 23 })
        EXPECT_FALSE (tonewheel.count (p)) << p;

    // The tone tabs circuit leaves the third knob row empty; the booster circuit shows its knob and four footages.
    face.api.SetParameterValue (host, OrganModule::model, 1.0f);
    // Circuit 0 is the tone tabs and 1 the booster; the choice shows once the combo model is
    // selected.
    face.api.SetParameterValue (host, OrganModule::comboCircuit, 0.0f);
    const auto toneTabs = face.Frame();
    for (int32_t p : { 14, 16, 17, 18, 20, 21, 23 })
        EXPECT_TRUE (toneTabs.count (p)) << p;
    for (int32_t p : { 1, 10, 13, 19, 22 })
        EXPECT_FALSE (toneTabs.count (p)) << p;
    face.api.SetParameterValue (host, OrganModule::comboCircuit, 1.0f);
    const auto booster = face.Frame();
    EXPECT_TRUE (booster.count (OrganModule::boosterKnee));
    EXPECT_TRUE (booster.count (OrganModule::boosterTabs));
    EXPECT_FALSE (booster.count (OrganModule::toneTabs));
}

TEST (OrganFace, ADrawbarGrabbedByItsHandleMovesByTheDragAndSnapsToEighths)
{
    OrganFace face;
    face.Frame();
    // The 4′ drawbar starts pushed in (0): its handle is centred on the top of the slot.
    const Sprite handle = face.AreaOf (4);
    // AreaOf answers an empty Sprite for a parameter without an area, so this stops the test
    // before its coordinates are used.
    ASSERT_GT (handle.h, 0.0f);
    EXPECT_NEAR (handle.y + handle.h / 2.0f, slotTop, 0.5f);
    const int x = (int) (handle.x + handle.w / 2.0f);
    const int y = (int) std::lround (slotTop) + 20; // on the handle, well below its centre

    face.Frame (Gesture::Press (x, y));
    // A drag of zero length must leave the value alone. The pointer is 20 pixels down a slot of
    // 80.84, about 0.25, so a handle that jumped to it would read 2/8.
    face.Frame (Gesture::Drag (x, y, 0, 0));
    EXPECT_FLOAT_EQ (face.Value (4), 0.0f) << "the handle jumped to the pointer";
    // 0.37 of the slot is 30 pixels, or 2.97 eighths, which snaps to 3. The distance counts from
    // the handle's start, not from the pointer's place in the slot.
    face.Frame (Gesture::Drag (x, y, 0, (int) std::lround (0.37f * slotHeight)));
    EXPECT_FLOAT_EQ (face.Value (4), 3.0f / 8.0f);
    // Released back at the press point, which must not move the drawbar again.
    face.Frame (Released (x, y));
    EXPECT_FLOAT_EQ (face.Value (4), 3.0f / 8.0f);
    EXPECT_FLOAT_EQ (face.Value (5), 0.0f);

    // Beside the handle in the same column the drawbar goes to the pointer.
    face.Frame();
    // Read after another frame, since the handle's area has moved with the value.
    const Sprite moved = face.AreaOf (4);
    // The left edge of the fourth of nine columns, rounded up to stay inside it: 201.33 becomes
    // 202.
    const int columnLeft = (int) std::ceil (mainArea.x + 3.0f * mainArea.w / 9.0f);
    // The press has to miss the handle, or it would be a grab and not a jump.
    ASSERT_LT ((float) columnLeft, moved.x);
    // Pixel 213 is 0.765 of the way down the slot, or 6.12 eighths, which snaps to 6.
    const int low = (int) std::lround (slotTop + 0.76f * slotHeight);
    face.Frame (Gesture::Press (columnLeft, low));
    face.Frame (Gesture::Drag (columnLeft, low, 0, 0));
    EXPECT_FLOAT_EQ (face.Value (4), 6.0f / 8.0f);
}

TEST (OrganFace, AToneTabClickTogglesOnlyItsBitUnlessATabParameterIsCabled)
{
    OrganFace face;
    face.api.SetParameterValue (host, OrganModule::model, 1.0f);
    face.api.SetParameterValue (host, OrganModule::comboCircuit, 0.0f);
    face.Frame();
    // The nine tabs are one integer of bits, stored as a fraction of 511. 100 is bits 2, 5 and 6,
    // so clearing bit 2 leaves 96.
    ASSERT_EQ (std::lround (511.0f * face.Value (OrganModule::toneTabs)), 100);

    // FLUTE 8′ is bit 2: the third cell of the first row.
    const int x = (int) (mainArea.x + 2.5f * mainArea.w / 3.0f), y = (int) (mainArea.y + 0.5f * mainArea.h / 3.0f);
    face.Frame (Gesture::Click (x, y));
    EXPECT_FLOAT_EQ (face.Value (OrganModule::toneTabs), 96.0f / 511.0f);

    // A plain value written by the click would replace the cable, so the source must still be a
    // cable afterwards.
    face.api.ConnectCable (CabledModuleAPI::driverHost, 0, host, OrganModule::toneTabs);
    face.Frame (Gesture::Click (x, y));
    EXPECT_EQ (face.api.own[OrganModule::toneTabs].kind, ModulationSource::Cable);
}

TEST (OrganFace, TheModelReelFollowsALoadedPatchAndChoosesOnlyOnAPlainKnob)
{
    OrganFace face ("model : 1\n");
    OrganModule::Choice* reel = face.Instrument().ChoiceOf (OrganModule::model);
    ASSERT_NE (reel, nullptr);
    EXPECT_EQ (reel->Current(), 1);
    SecretTexture probe;
    probe.SetSize (120.0f, 40.0f);
    face.Instrument().DrawParameter (OrganModule::model, &probe, false);
    EXPECT_TRUE (probe.ShowsText ("FARFISA"));

    // An item's index is written as a fraction of the last index: item 4 of the scanner's 0 to 6
    // becomes 4/6.
    reel->DoAction (0);
    EXPECT_FLOAT_EQ (face.Value (OrganModule::model), 0.0f);
    OrganModule::Choice* scanner = face.Instrument().ChoiceOf (OrganModule::scanner);
    ASSERT_NE (scanner, nullptr);
    scanner->DoAction (4);
    EXPECT_FLOAT_EQ (face.Value (OrganModule::scanner), 4.0f / 6.0f);
    EXPECT_EQ (scanner->ItemText (4), "C1");

    face.api.ConnectCable (CabledModuleAPI::driverHost, 0, host, OrganModule::rotary);
    face.Instrument().ChoiceOf (OrganModule::rotary)->DoAction (0);
    EXPECT_EQ (face.api.own[OrganModule::rotary].kind, ModulationSource::Cable);
}

TEST (OrganFace, Snapshots)
{
    OrganFace face;
    // Draws the same processor as the face, so parameters set through face.api show in the next
    // picture.
    FaceSnapshot snapshot (*face.processor, (int) W, (int) H);
    ASSERT_TRUE (snapshot.Play ({}));
    EXPECT_TRUE (snapshot.Save ("organ-face-tonewheel").existsAsFile());
    face.api.SetParameterValue (host, OrganModule::model, 1.0f);
    ASSERT_TRUE (snapshot.Play ({ MouseState {} }));
    EXPECT_TRUE (snapshot.Save ("organ-face-combo-booster").existsAsFile());
    face.api.SetParameterValue (host, OrganModule::comboCircuit, 0.0f);
    ASSERT_TRUE (snapshot.Play ({ MouseState {} }));
    EXPECT_TRUE (snapshot.Save ("organ-face-combo-tone-tabs").existsAsFile());
}

#include "instruments/brass/BrassEngine.h"
#include "instruments/brass/BrassPicture.h"
#include "instruments/brass/SoloBrassModule.h"

#include "tests/framework/FrameworkFakes.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
    // Records the strokes and ellipses too.
    class LineTexture : public RecordingTexture
    {
    public:
        void DrawLine (float x1, float y1, float x2, float y2, float width) override { lines.push_back ({ x1, y1, x2, y2, width }); }
        void DrawEllipseIn (uint32_t, float x, float y, float w, float h, float width) override
        {
            ellipses.push_back ({ x, y, w, h, width });
        }
        bool IsEmpty() const override { return RecordingTexture::IsEmpty() && lines.empty() && ellipses.empty(); }

        std::vector<std::array<float, 5>> lines;
        std::vector<std::array<float, 5>> ellipses;
    };

    const Sprite frame { 100.0f, 50.0f, 200.0f, 100.0f };

    // The sprites queued for instrument i's marks, in picture units of the frame.
    std::vector<std::array<float, 4>> Marks (int32_t i, uint32_t keyState, float extra, LineTexture& bar, LineTexture& mechanism)
    {
        FakeRenderLoop loop;
        brass::DrawBrassMarks (loop, frame, i, keyState, &bar, &mechanism, extra);
        std::vector<std::array<float, 4>> marks;
        for (const auto& s : loop.layers[loop.currentLayer])
            marks.push_back ({ (s.x - frame.x) / frame.w, (s.y - frame.y) / frame.h, s.w / frame.w, s.h / frame.h });
        return marks;
    }
}

// The marks over the pictures: a tuba piston pressed fully (valve value 7) goes down 0.08 of the picture, a trumpet's
// 0.095; the slide fully out puts the bend at x 0.888 and the tubes 0.5 long, half out at about 0.668; the straight
// mute fully in sits at x 0.765, 0.195 wide, and is not drawn out; the tuba and flugelhorn leave the mechanism
// texture alone.
TEST (BrassPicture, TheMarksFollowTheKeyState)
{
    LineTexture bar, mechanism;
    const auto tubaUp = Marks (brass::tuba, 0u, 0.0f, bar, mechanism);
    const auto tubaDown = Marks (brass::tuba, 7u, 0.0f, bar, mechanism);
    ASSERT_EQ (tubaDown.size(), 8u);
    EXPECT_NEAR (tubaUp[0][1], 0.34f, 1e-5f);
    EXPECT_NEAR (tubaUp[0][3], 0.12f, 1e-5f);
    EXPECT_NEAR (tubaDown[0][1] - tubaUp[0][1], 0.08f, 1e-5f);
    EXPECT_NEAR (tubaDown[0][3], 0.04f, 1e-5f);
    EXPECT_NEAR (tubaDown[2][1], tubaUp[2][1], 1e-6f);
    EXPECT_TRUE (mechanism.IsEmpty());

    Marks (brass::flugelhorn, 0777u, 0.0f, bar, mechanism);
    EXPECT_TRUE (mechanism.IsEmpty());

    const auto trumpetDown = Marks (brass::trumpet, 7u << 3, 0.0f, bar, mechanism);
    const auto trumpetUp = Marks (brass::trumpet, 0u, 0.0f, bar, mechanism);
    ASSERT_EQ (trumpetUp.size(), 6u);
    EXPECT_NEAR (trumpetDown[2][1] - trumpetUp[2][1], 0.095f, 1e-5f);

    LineTexture muteShape;
    const auto muted = Marks (brass::trumpet, 0u, 1.0f, bar, muteShape);
    ASSERT_EQ (muted.size(), 7u);
    EXPECT_NEAR (muted[6][0], 0.765f, 1e-5f);
    EXPECT_NEAR (muted[6][2], 0.195f, 1e-5f);
    EXPECT_EQ (muteShape.lines.size(), 5u);

    LineTexture bend;
    const auto out = Marks (brass::tenorTrombone, 1023u, 0.0f, bar, bend);
    ASSERT_EQ (out.size(), 3u);
    EXPECT_NEAR (out[2][0], 0.888f, 1e-5f);
    EXPECT_NEAR (out[0][2], 0.5f, 1e-5f);
    EXPECT_EQ (bend.lines.size(), 12u);
    EXPECT_NEAR (Marks (brass::tenorTrombone, 511u, 0.0f, bar, bend)[2][0], 0.668f, 0.001f);

    // The bass trombone's triggers drop by 0.041 when pressed.
    const auto triggers = Marks (brass::bassTrombone, 3u << 10, 0.0f, bar, bend);
    ASSERT_EQ (triggers.size(), 5u);
    EXPECT_NEAR (triggers[3][1], 0.35f, 1e-5f);
    EXPECT_NEAR (triggers[4][1], 0.35f, 1e-5f);
}

// The pictures land in their placement: the flugelhorn's mouthpiece is its first stroke, and the valve boxes and the
// slide ticks stand where the marks expect them.
TEST (BrassPicture, PicturesStandInTheirFrame)
{
    LineTexture plain, placed;
    brass::DrawBrassPicture ({ &plain, 0.0f, 0.0f, 1.0f, 1.0f }, brass::flugelhorn);
    brass::DrawBrassPicture ({ &placed, 0.1f, 0.2f, 0.5f, 2.0f }, brass::flugelhorn);
    ASSERT_EQ (plain.lines.size(), 31u);
    EXPECT_FLOAT_EQ (plain.lines[0][0], 0.065f);
    EXPECT_FLOAT_EQ (plain.lines[0][1], 0.40f);
    EXPECT_FLOAT_EQ (plain.lines[0][3], 0.48f);
    EXPECT_FLOAT_EQ (placed.lines[0][0], 0.1f + 0.5f * 0.065f);
    EXPECT_FLOAT_EQ (placed.lines[0][1], 0.2f + 2.0f * 0.40f);
    EXPECT_FLOAT_EQ (placed.lines[0][4], 0.016f);
    // The first valve box's top: centred at 0.37, 0.022 either side, at y 0.41.
    EXPECT_FLOAT_EQ (plain.lines[19][0], 0.348f);
    EXPECT_FLOAT_EQ (plain.lines[19][2], 0.392f);

    LineTexture trombone;
    brass::DrawBrassPicture ({ &trombone, 0.0f, 0.0f, 1.0f, 1.0f }, brass::tenorTrombone);
    std::vector<float> ticks;
    for (const auto& l : trombone.lines)
        if (l[4] == 0.006f)
            ticks.push_back (l[0]);
    ASSERT_EQ (ticks.size(), 7u);
    const float expected[7] { 0.45f, 0.5132f, 0.5801f, 0.651f, 0.7261f, 0.8057f, 0.89f };
    for (int k = 0; k < 7; ++k)
        EXPECT_NEAR (ticks[(size_t) k], expected[k], 1e-4f) << k;

    LineTexture horn;
    brass::DrawBrassPicture ({ &horn, 0.0f, 0.0f, 1.0f, 1.0f }, brass::frenchHorn);
    ASSERT_EQ (horn.ellipses.size(), 2u);
    EXPECT_FLOAT_EQ (horn.ellipses[0][2], 0.53f);

    // Each drawing's make-up: strokes and ellipses.
    const std::array<std::pair<size_t, size_t>, brass::instrumentCount> makeUp {
        { { 38, 1 }, { 33, 1 }, { 26, 2 }, { 20, 0 }, { 11, 2 }, { 31, 0 }, { 27, 0 } }
    };
    for (int32_t i = 0; i < brass::instrumentCount; ++i)
    {
        LineTexture t;
        brass::DrawBrassPicture ({ &t, 0.0f, 0.0f, 1.0f, 1.0f }, i);
        EXPECT_EQ (t.lines.size(), makeUp[(size_t) i].first) << i;
        EXPECT_EQ (t.ellipses.size(), makeUp[(size_t) i].second) << i;
    }
}

// The solo picture area: the level bar at full level covers the base line, 0.82 of the area on the tenor trombone
// and 0.62 on the others, and level 0 draws none; an area under a pixel draws nothing.
TEST (BrassPicture, TheSoloLevelBarCoversTheBaseLine)
{
    const auto bars = [] (int32_t instrument, uint32_t level, Sprite area) {
        LineTexture picture, bar, mechanism;
        FakeRenderLoop loop;
        brass::DrawSoloBrassPicture (loop, area, instrument, 0u, level, &picture, &bar, &mechanism, 0.0f);
        std::vector<Sprite> levelBars;
        for (const auto& s : loop.layers[loop.currentLayer])
            if (s.texture == &bar && s.y == area.y + 0.857f * area.h)
                levelBars.push_back (s);
        return std::pair { levelBars, loop.layers[loop.currentLayer].size() };
    };
    const auto tenor = bars (brass::tenorTrombone, 255, frame).first;
    ASSERT_EQ (tenor.size(), 1u);
    EXPECT_FLOAT_EQ (tenor[0].w, 0.82f * frame.w);
    EXPECT_FLOAT_EQ (tenor[0].x, frame.x + 0.09f * frame.w);
    const auto tuba = bars (brass::tuba, 255, frame).first;
    ASSERT_EQ (tuba.size(), 1u);
    EXPECT_FLOAT_EQ (tuba[0].w, 0.62f * frame.w);
    EXPECT_TRUE (bars (brass::trumpet, 0, frame).first.empty());
    EXPECT_EQ (bars (brass::trumpet, 255, Sprite { 0.0f, 0.0f, 0.5f, 100.0f }).second, 0u);
}

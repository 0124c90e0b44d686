#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "trackers/modules/LatencyMeasureModule.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
    constexpr int host = 6;
    // A four-unit face in a rack of two rows in the standalone's 1320 x 900 window.
    constexpr int width = 344, height = 355;
}

// Under the pointer the plot shows a marker and a grid line every spacing: they stand inside the plot, so the title
// and the help lines above it look the same with the pointer over the plot as without it.
TEST (LatencyMeasureFace, TheMarkerAndGridLinesStayInsideThePlot)
{
    FaceModuleAPI api (host);
    LatencyMeasureProcessor processor (api, host);
    processor.PrepareModule (48000, LatencyMeasureModule::blockSize);
    const auto& meter = *static_cast<LatencyMeasureModule*> (processor.GetModule());
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    const auto away = face.Shot ("latency-measure-face");
    std::optional<Sprite> plot;
    for (const auto& sprite : face.Drawn())
        if (sprite.kind == (uint8_t) SpriteKind::Quad && sprite.texture == meter.plotTexture)
            plot = sprite;
    ASSERT_TRUE (plot.has_value());
    ASSERT_GT (plot->y, 0.2f * height);

    face.RestMouseAt ((int) (plot->x + 0.3f * plot->w), (int) (plot->y + 0.5f * plot->h));
    ASSERT_TRUE (face.Play ({}));
    const auto over = face.Shot ("latency-measure-face-grid");
    const auto drawn = face.Drawn();
    int lines = 0;
    // A line record follows the area its points are in.
    for (size_t i = 1; i < drawn.size(); ++i)
        if (drawn[i].kind == (uint8_t) SpriteKind::SharpPolyline)
        {
            ++lines;
            const Sprite& area = drawn[i - 1];
            EXPECT_GE (area.y, plot->y - 0.01f);
            EXPECT_LE (area.y + area.h, plot->y + plot->h + 0.01f);
        }
    EXPECT_GT (lines, 0) << "no grid under the pointer";
    ASSERT_TRUE (away.isValid() && over.isValid());
    const int above = (int) plot->y - 1;
    EXPECT_EQ (FaceSnapshot::ChangedPixels (away, over, 0, 0, width, above), 0);
    EXPECT_GT (FaceSnapshot::ChangedPixels (away, over, 0, above, width, height - above), 0);
}

/*
 * Draws the module's face through a snapshot and reads back the reel's current text and the gain
 * knob's label at three stored values.
 */
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "trackers/flash/Tavrel31Module.h"
#include "trackers/flash/Tavrel31Processor.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

// The entry's face as a guitarist sees it: the knobs with their texts and the tracking-model reel on "Flash".
TEST (Tavrel31Face, KnobsAndTrackingModel)
{
    FaceModuleAPI api (8, 10);
    Tavrel31Processor processor (api, 8);
    auto& module = processor.GetTracker();
    FaceSnapshot face (processor, 240, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (module.trackingModelSelector.ItemText (module.trackingModelSelector.Current()), "Flash");

    for (const auto& [value, text] : { std::pair { 0.5f, "10dB" }, std::pair { 0.024f, "0dB" }, std::pair { 1.0f, "20dB" } })
    {
        StoreModulationValue (module.sources[Tavrel31Module::gainParameter], value);
        // A fresh texture for each value, so a text drawn for an earlier one cannot satisfy the
        // check.
        SecretTexture probe;
        probe.SetSize (112.0f, 112.0f);
        module.DrawParameter (Tavrel31Module::gainParameter, &probe, true);
        EXPECT_TRUE (probe.ShowsText (text)) << text;
    }
    // The loop leaves the knob at 1.0, so it is set back to the middle before the face is played
    // and saved as an image.
    StoreModulationValue (module.sources[Tavrel31Module::gainParameter], 0.5f);
    ASSERT_TRUE (face.Play (std::vector<MouseState> (5)));
    EXPECT_TRUE (face.Save ("tavrel31-face").existsAsFile());
}

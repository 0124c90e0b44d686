#pragma once

#include <array>
#include <cstdint>

// One recorded note of a sample-playback engine: the key it sounds at its own pitch, the highest key it serves
// (before hardness shifts), its first and last sample and how far playback steps back once it passes the end.
struct SampleKeyGroup
{
    int32_t root = 0;
    int32_t high = 0;
    int32_t start = 0;
    int32_t end = 0;
    int32_t loopLength = 0;
};

// The piano's recordings at 22,050 Hz, one per key group.
inline constexpr int32_t pianoTableRate = 22050;
inline constexpr int32_t pianoTableSize = 586345;
inline constexpr std::array<SampleKeyGroup, 15> pianoKeyGroups { {
    { 36, 37, 0, 36275, 14774 },
    { 40, 41, 36278, 83135, 16268 },
    { 43, 45, 83137, 146756, 33541 },
    { 48, 49, 146758, 204997, 21156 },
    { 52, 53, 204999, 244908, 17191 },
    { 55, 57, 244910, 290978, 23286 },
    { 60, 61, 290980, 342948, 18002 },
    { 64, 65, 342950, 391750, 19746 },
    { 67, 69, 391752, 436915, 22253 },
    { 72, 73, 436917, 468807, 8852 },
    { 76, 77, 468809, 492772, 9693 },
    { 79, 81, 492774, 532293, 10596 },
    { 84, 85, 532295, 560192, 6011 },
    { 88, 89, 560194, 574121, 3414 },
    { 93, 999, 574123, 586343, 2399 },
} };

// The electric piano's recordings at 32,000 Hz: eleven key zones of three velocity layers. The first group of a
// zone carries its root and high key; zones 9 and 10 play one recording for their two lower layers.
inline constexpr int32_t ePianoTableRate = 32000;
inline constexpr int32_t ePianoTableSize = 422409;
inline constexpr int32_t ePianoZoneCount = 11;
inline constexpr std::array<SampleKeyGroup, 33> ePianoKeyGroups { {
    { 36, 39, 0, 8476, 4400 }, { 0, 0, 8477, 16248, 4903 }, { 0, 0, 16249, 34565, 6398 },
    { 43, 45, 34566, 41384, 3938 }, { 0, 0, 41385, 45760, 1633 }, { 0, 0, 45761, 65211, 5245 },
    { 48, 51, 65212, 72897, 2937 }, { 0, 0, 72898, 78626, 2203 }, { 0, 0, 78627, 100387, 6368 },
    { 55, 57, 100388, 116297, 10452 }, { 0, 0, 116298, 127661, 5217 }, { 0, 0, 127662, 144113, 3099 },
    { 60, 63, 144114, 152863, 4284 }, { 0, 0, 152864, 173107, 3916 }, { 0, 0, 173108, 192734, 2937 },
    { 67, 69, 192735, 204598, 4732 }, { 0, 0, 204599, 218995, 4733 }, { 0, 0, 218996, 233801, 2285 },
    { 72, 75, 233802, 248011, 4098 }, { 0, 0, 248012, 265287, 4099 }, { 0, 0, 265288, 282255, 3609 },
    { 79, 81, 282256, 293776, 2446 }, { 0, 0, 293777, 312566, 6278 }, { 0, 0, 312567, 330200, 2283 },
    { 84, 87, 330201, 348889, 2689 }, { 0, 0, 348890, 365675, 4370 }, { 0, 0, 365676, 383661, 5225 },
    { 91, 93, 383662, 393372, 2811 }, { 0, 0, 383662, 393372, 2811 }, { 0, 0, 393373, 406045, 4522 },
    { 96, 999, 406046, 414486, 2306 }, { 0, 0, 406046, 414486, 2306 }, { 0, 0, 414487, 422408, 2169 },
} };

#pragma once

#include <array>

namespace agreement57
{
    // The two rows of the onset template table that are given, MIDI 38 and MIDI 86; the rest is generated.
    constexpr std::array<float, 16> kOnsetTemplateReferenceLow { 0.8383f, 0.4885f, 0.2088f, 0.08602f, 0.04199f,
                                                                 0.06136f, 0.0387f,  0.02556f, 0.4313f, 0.7003f,
                                                                 0.4938f,  0.1879f,  0.154f,   0.1147f, 0.07729f,
                                                                 0.04019f };
    constexpr std::array<float, 16> kOnsetTemplateReferenceHigh { 0.9588f, 0.186f,  0.1261f, 0.1133f, 0.1139f,
                                                                  0.04515f, 0.04411f, 0.01903f, 0.4907f, 0.517f,
                                                                  0.5592f, 0.1031f, 0.3707f, 0.1426f, 0.05611f,
                                                                  0.08753f };
}

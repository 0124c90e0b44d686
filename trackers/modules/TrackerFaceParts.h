#pragma once

#include "rack_api/PanelSize.h"

#include <cstdint>
#include <string>

class Texture;
struct Style;

// What the faces of the bass and cello trackers share: their panel, the maker's name on the header, and the knobs at
// the indices both give their input gain, gate, noise floor and cable socket.
namespace TrackerFaceParts
{
    constexpr int32_t gainKnob = 2;
    constexpr int32_t gateKnob = 6;
    constexpr int32_t noiseFloorKnob = 8;
    constexpr int32_t socketKnob = 9;

    PanelSize Panel();
    void DrawMaker (Texture* header);
    // The knob of index at value v: "?" at 0, "INPUT GAIN" with gainText (v), "GATE", "NOISE FLOOR" with its
    // decibels, and the socket's button; nothing at any other index.
    void DrawKnob (Texture& texture, int32_t index, float v, bool highlight, const Style* style,
                   std::string (*gainText) (float));
    // The noise floor knob's whole decibels, -90 to -70, with "dB".
    std::string NoiseFloorText (float v);
}

#pragma once

#include <cstdint>
#include <string>

class Texture;
struct Style;

// A knob for a wide (2 : 1) place, as the per-string interval knobs use: the label across the top, under it the
// dial on the left and the value text beside it. With steps of 2 or more the pointer stands on the nearest step.
void DrawStepKnob (Texture& texture, const Style* style, const char* label, const char* valueText, int32_t steps,
                   float value);

// A knob's whole-number value as text: "+" in front above 0, the minus sign below, "0" for 0.
std::string SignedStepText (int32_t value);

#pragma once

#include "ui/render/Sprite.h"

#include <cstdint>

class RenderLoop;
class SkelmorModule;
class Texture;
struct MouseState;
struct Style;

// The pieces the Halvek harmonic faces share: eight level sliders over a dark groove, one per harmonic, and the
// header naming the harmonics and their intervals. Render thread only.

// Column i (0 to 7) of a slider row in area: columns a ninth of inner wide, an eighth of inner apart, from left.
Sprite HarmonicSliderColumn (const Sprite& area, float left, float inner, int32_t i);
// Queues the groove and the handle at value v (1 at the top) and lets the mouse move the slider; registers the handle
// as the parameter's area when asked. True when the value changed.
bool PlaceHarmonicSlider (SkelmorModule& module, const Sprite& column, int32_t index, float v, Texture* groove,
                          const MouseState& mouse, RenderLoop& loop, bool registerArea);
// The header's "H1" ... names (the last one given) and the interval names under them, in eight cells of width from
// left, names at nameY and intervals at intervalY.
void DrawHarmonicHeader (SkelmorModule& module, const char* const (&intervals)[8], const char* lastName, float left,
                         float width, float nameY, float intervalY);
void DrawSliderGroove (Texture* groove);
void DrawSliderHandle (Texture& texture, const Style* style, bool highlight);

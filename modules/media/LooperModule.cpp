/*
 * Draws the looper's panel: toggles, a knob, beat dots, two hands and the notes as arcs on a dial.
 * The constructor paints the fixed textures once. Render then reads the transport on each call,
 * works out the loop's length and phase, and rebuilds the arcs in fixed member buffers before
 * handing them to the render loop. Colour is set through loop.currentColour, which stays in force
 * until it is next assigned, so the order of the drawing steps matters.
 */
#include "modules/media/LooperModule.h"

#include "rack_api/EngineTimingRecord.h"
#include "modules/framework/PanelWidgets.h"
#include "state/LoadData.h"
#include "ui/render/Texture.h"
#include "ui/render/TextureRasteriser.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
    constexpr uint32_t recordColour = 0xff4040af;
    constexpr uint32_t idleHandColour = 0xff404040;
    constexpr uint32_t stripColour = 0xff808080;

    // The level is clamped to 0..1 and repeated in the three colour bytes with full alpha: 0.2
    // gives 51, so 0xff333333.
    uint32_t Grey (double level)
    {
        const auto v = (uint32_t) std::lround (std::clamp (level, 0.0, 1.0) * 255.0);
        return 0xff000000u | v << 16 | v << 8 | v;
    }

    // Truncation keeps the sign, so -0.25 stays -0.25; Render takes the absolute value for that
    // reason.
    float Frac (float x) { return x - std::trunc (x); }

    int32_t ScaleIndex (const uint8_t (&scale)[7], int64_t pitchClass)
    {
        for (int32_t d = 0; d < 7; ++d)
            if (scale[d] == pitchClass)
                return d;
        return -1;
    }

    // The double remainder brings negative notes into 0..11: -1 becomes 11.
    bool OnStaff (const uint8_t (&scale)[7], int64_t m) { return ScaleIndex (scale, ((m % 12) + 12) % 12) >= 0; }

    // Seven steps an octave plus the place in the scale: note 64 in C major is 7 * 5 + 2 = 37. A
    // note off the scale gives -1, so StaffPosition passes notes that are on it.
    float Step (const uint8_t (&scale)[7], int64_t m)
    {
        const int64_t q = m / 12;
        const int32_t d = ScaleIndex (scale, m - 12 * q);
        return d < 0 ? -1.0f : (float) (7 * q + d);
    }

    // Writes one x, y pair in a unit square centred on 0.5, 0.5. Angles are in radians.
    void Point (float* out, float radius, float angle)
    {
        out[0] = 0.5f + radius * std::cos (angle);
        out[1] = 0.5f + radius * std::sin (angle);
    }
}

float StaffPosition (const uint8_t (&scale)[7], float pitch)
{
    // Converting NaN or infinity to an integer is undefined, so such a pitch stops here.
    if (! std::isfinite (pitch))
        return 0.0f;
    const auto n = (int64_t) std::round (pitch);
    // lo and hi become the scale notes on either side of the pitch. Looking at most two semitones
    // away is enough only while the scale has no wider gap; a note off the scale then has both its
    // neighbours on it.
    int64_t lo = n, hi = n;
    const bool on = OnStaff (scale, n);
    if (pitch >= (float) n)
    {
        lo = on ? n : (OnStaff (scale, n - 1) ? n - 1 : n - 2);
        hi = on ? (OnStaff (scale, n + 1) ? n + 1 : n + 2) : n + 1;
    }
    else
    {
        hi = on ? n : (OnStaff (scale, n + 1) ? n + 1 : n + 2);
        lo = on ? (OnStaff (scale, n - 1) ? n - 1 : n - 2) : n - 1;
    }
    // hi is above lo in each branch, so the division holds. Pitch 61 in C major lies between 60
    // (step 35) and 62 (step 36), t is 0.5 and the result 35.5.
    const float t = (pitch - (float) lo) / (float) (hi - lo);
    return t * Step (scale, hi) + (1.0f - t) * Step (scale, lo);
}

uint32_t LooperPitchClassColour (int32_t pitchClass)
{
    const int32_t c = ((pitchClass % 12) + 12) % 12;
    // Multiplying by 7 modulo 12 gives the place on the circle of fifths: C is 0 and G, 7 * 7 =
    // 49, is 1. Their hues are 4/12 and 3/12, so keys a fifth apart get neighbouring colours.
    const int32_t fifth = 7 * c % 12;
    return ColourFromHsv ((float) (((28 - fifth) % 12 + 12) % 12) / 12.0f, 0.5f, 0.75f);
}

LooperModule::LooperModule (ModuleAPI& moduleApi) : RedaRovozeModule (moduleApi)
{
    for (auto& texture : textures)
        texture = api->CreateTexture (1);
    if (textures[0] != nullptr)
        textures[0]->DrawRectangleIn (Grey (89.0 / 255.0), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    if (textures[9] != nullptr)
        textures[9]->DrawRoundedRectIn (Grey (64.0 / 255.0), 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.0f);
    if (textures[13] != nullptr)
    {
        const Style* style = GetStyle();
        // Each shape covers part of the one before, so their order matters. At a background level
        // of 0.2 the border is 0.3, the field 0.25, the disc 0.2 and the hub 0.25.
        const double brightness = (style != nullptr ? style->backgroundLevel : 0.2) + 0.1;
        textures[13]->DrawRectangleIn (Grey (brightness), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        textures[13]->DrawRectangleIn (Grey (brightness - 0.05), 0.02f, 0.02f, 0.96f, 0.96f, 0.0f);
        textures[13]->DrawEllipseIn (Grey (brightness - 0.1), 0.02f, 0.02f, 0.96f, 0.96f, 0.0f);
        textures[13]->DrawEllipseIn (Grey (brightness - 0.05), 0.4f, 0.4f, 0.2f, 0.2f, 0.0f);
    }
}

void LooperModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr)
        return;
    const Style* style = GetStyle();
    switch (index)
    {
        // Render passes the same glyph numbers to PlaceToggle for these three buttons.
        case playParameter: texture->DrawGlyphButton (62, false, highlight ? 1 : 0, style); break;
        case recordParameter: texture->DrawGlyphButton (79, false, highlight ? 1 : 0, style); break;
        case clearParameter: texture->DrawGlyphButton (83, false, highlight ? 1 : 0, style); break;
        case recordInputA:
        case recordInputB: texture->DrawLabelTile ("RECORD CC", style); break;
        case playInputA:
        case playInputB: texture->DrawLabelTile ("PLAY CC", style); break;
        default: break;
    }
}

PanelSize LooperModule::GetPanelSize (int32_t, int32_t)
{
    return { 4.0f, 1, 0xff000000, 1 };
}

void LooperModule::AppendArc (float* buffer, int32_t& count, int32_t limit, float radius, float t0, float span,
                              float step, bool fixedStep, float stopBefore)
{
    float t = t0;
    const float end = t0 + span;
    // The small tolerance keeps rounding from adding a sliver at the end. A segment is two points,
    // four floats, so the count stays a multiple of 4 and a full buffer simply cuts the arc.
    while (t < end - 1e-7f && t < stopBefore && count + 4 <= limit)
    {
        // A span of 0.025 turns in steps of 0.01 gives segments of 0.01, 0.01 and 0.005; with
        // fixedStep the third is 0.01 and runs past the end.
        const float s = fixedStep ? step : std::min (end - t, step);
        Point (buffer + count, radius, twoPi * t);
        Point (buffer + count + 2, radius, twoPi * (t + s));
        count += 4;
        t += s;
    }
}

void LooperModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    RedaRovozeModule::Render (area, mouse, loop);
    const uint32_t remembered = loop.currentColour;
    const float song = api->GetSongPosition();
    const bool recordOn = EvaluateModulationSource (&sources[recordParameter], song) > 0.5f;
    const bool playOn = EvaluateModulationSource (&sources[playParameter], song) > 0.5f;

    const Sprite dialCell = SubSprite (area, 0.0f, 0.11f, 1.0f, 0.89f);
    if (Texture* dial = textures[13])
    {
        Sprite square = FitSquare (dialCell);
        square.meter = 0.0f;
        QueueTextured (loop, square, dial);
    }

    loop.currentColour = recordOn ? recordColour : remembered;
    const Sprite recordCell = FitSquare (SubSprite (area, 0.75f, 0.77f, 0.25f, 0.22f));
    PlaceToggle (*this, recordCell, parameterTextures[recordParameter], recordParameter, recordOn ? 1.0f : 0.0f, 79,
                 mouse);
    RegisterParameterArea (*this, 0, recordParameter, recordCell);

    const RedaRovoze::RedaRovozeModule::Transport transport = ReadTransport();
    const double P = transport.position;
    const double rate = EngineRate();
    const bool recording = Recording();
    const float start = LoopStart();
    const float Bf = BlocksPerBeatSingle (rate, transport.tempo);
    // Blocks elapsed since the loop's start, rounded to the nearest whole one; negative before the
    // start.
    const double E = std::floor (Bf * (P - start) + 0.5);
    const double recorded = RecordedTempo();
    const float Bs = recorded > 0.0 ? BlocksPerBeatRecorded (rate, recorded) : 0.0f;
    // While recording, the row grows with the beat under way: 2.5 beats in shows 3 dots. Otherwise
    // it is the loop's length in beats at the tempo it was recorded at, or none if that tempo is
    // not known. The clamp also turns a negative count before the start into 0.
    const int32_t dots = std::clamp (recording ? (int32_t) std::floor (E / Bf) + 1
                                               : (Bs > 0.0f ? (int32_t) std::floor (LoopLength() / Bs + 0.5f) : 0),
                                     0, 64);
    int32_t lit = 0;
    if (dots > 0 && textures[9] != nullptr)
    {
        // Wraps the elapsed beats into the row, negative ones too. With 4 dots and 5 beats elapsed
        // the result is 1, so dots 0 and 1 are lit.
        const auto beat = (int32_t) (((int64_t) std::trunc (E / Bf) % dots + dots) % dots);
        for (int32_t i = 0; i < dots; ++i)
        {
            Sprite dot;
            // The row takes the middle half of the panel. Each dot fills 0.4 of its 0.5 share,
            // with a margin of 0.05 on both sides: 4 dots are 0.1 of the width each.
            dot.x = area.x + 0.25f * area.w + (float) i * 0.5f * area.w / (float) dots + 0.05f * area.w / (float) dots;
            dot.y = area.y + 0.925f * area.h;
            dot.w = 0.4f * area.w / (float) dots;
            dot.h = 0.04f * area.h;
            const bool isLit = E > 0.0 && i <= beat;
            dot.meter = isLit ? 1.0f : 0.0f;
            lit += isLit ? 1 : 0;
            QueueTextured (loop, dot, textures[9]);
        }
    }
    dotCount.store (dots, std::memory_order_relaxed);
    litDots.store (lit, std::memory_order_relaxed);

    const float position = CurrentPosition();
    // For a position from 0 up, true in the first tenth of each whole step.
    const bool flash = std::abs (Frac (position)) < 0.1f;
    const Sprite clearCell = SubSprite (area, 0.33f, 0.445f, 0.33f, 0.22f);
    PlaceToggle (*this, clearCell, parameterTextures[clearParameter], clearParameter, flash ? 1.0f : 0.0f, 83, mouse);
    if (MouseInside (mouse, clearCell) && mouse.mouseTaken == 0 && mouse.clicked > 0)
        RequestClear();

    const Sprite knobSquare = FitSquare (SubSprite (area, 0.0f, 0.11f, 0.25f, 0.22f));
    HandleKnobMouse (*this, knobSquare, knobParameter, mouse);
    if (Texture* knob = parameterTextures[knobParameter])
    {
        Sprite placed = knobSquare;
        placed.meter = flash ? 1.0f : 0.0f;
        QueueTextured (loop, placed, knob);
    }

    const Sprite playCell = SubSprite (area, 0.0f, 0.77f, 0.25f, 0.22f);
    PlaceToggle (*this, playCell, parameterTextures[playParameter], playParameter, playOn ? 1.0f : 0.0f, 62, mouse);
    RegisterParameterArea (*this, 0, playParameter, playCell);

    if (! recording)
        loop.currentColour = idleHandColour;

    float length = 0.0f, phase = 0.0f;
    // length stays 0 unless this call sets it, and a length of 0 skips the arcs below.
    LengthAndPhase (position, rate, transport.tempo, length, phase);

    // The flash starts at 0.0075 / 0.2 = 0.0375 wide and narrows to 0.025 at a fraction of 0.1,
    // then drops to 0.0075.
    const float handWidth = flash ? 0.5f * 0.015f / (std::abs (Frac (position)) + 0.2f) : 0.0075f;
    // Four beats make one turn. Position 0 is -0.25 turns, the point (0.5, 0.04) for the outer
    // end. This hand marks the loop's start, the next one the transport.
    const float a1 = -twoPi * (start / 4.0f + 0.25f);
    Point (hand1, 0.46f, a1);
    Point (hand1 + 2, 0.1f, a1);
    loop.DrawPolyline (dialCell, hand1, 2, handWidth, 0.0f, 1.0f, false);
    const auto a2 = (float) (-twoPi * (P / 4.0 + 0.25));
    Point (hand2, 0.46f, a2);
    Point (hand2 + 2, 0.1f, a2);
    loop.DrawPolyline (dialCell, hand2, 2, 0.015f, 0.0f, 1.0f, false);

    // The buffers keep the previous frame's floats; only the counts say how many are valid, so
    // they are cleared even when no arc follows.
    segmentCounts.fill (0);
    highlightCount = 0;
    if (length > 0.0f)
    {
        // The dial's rotation in turns, subtracted from each arc's start. The loop's start is
        // rounded to a whole beat first.
        const float O = std::floor (start + 0.5f) * 0.25f + phase + 0.25f;
        // Staff step 10 lies at the centre and step 50 at the edge: pitch 60 is step 35, so its
        // radius is 25 / 40 * 0.5 = 0.3125.
        const auto radiusOf = [] (float pitch) { return (StaffPosition (scale, pitch) - 10.0f) / 40.0f * 0.5f; };
        const int32_t count = EventCount();
        for (int32_t i = 0; i < count; ++i)
        {
            const RedaRovoze::RedaRovozeModule::LoopEvent& event = Event (i);
            const bool empty = event.length <= 0;
            // An event without length has no pitch to read, so class 0 and pitch 0 stand in until
            // the test of L drops it.
            const int32_t c = empty ? 0 : (int32_t) ((((int64_t) std::floor (event.pitch[0] + 0.5f)) % 12 + 12) % 12);
            // Counts are multiples of 4, so at most 508 floats are taken when an arc begins. The
            // 516 left hold 129 segments of 0.01 turns, enough for an arc of a full turn.
            if (segmentCounts[(size_t) c] > 511)
                continue;
            const auto S = (float) ((double) event.start / length);
            const auto L = (float) ((double) event.length / length);
            int32_t block = 0;
            const bool active = EventWindow (event, length, phase, block);
            const float radius = radiusOf (empty ? 0.0f : event.pitch[event.length / 2]);
            if (! (L > 0.0f))
                continue;
            AppendArc (segments[(size_t) c].data(), segmentCounts[(size_t) c], segmentFloats, radius, S - O, L, 0.01f,
                       false, 1e30f);
            // A sounding note is lit from its start up to -0.25 turns, the angle of a hand at
            // position 0. An arc that starts at or past that mark adds nothing.
            if (active)
                AppendArc (highlight.data(), highlightCount, segmentFloats, radius, S - O, L, 0.01f, false, -0.25f);
        }
        // Notes still being recorded go into the highlight alone, sharing its room with the
        // sounding ones. Their steps are fixed, so the last segment may overrun the span by part
        // of a step.
        for (int32_t s = 0; s < slotCount; ++s)
        {
            const RecordingSlot& slot = Slot (s);
            if (! slot.inUse || slot.count <= 0)
                continue;
            const float L = (float) slot.count / length;
            if (! (L > 0.0f))
                continue;
            AppendArc (highlight.data(), highlightCount, segmentFloats, radiusOf (slot.pitch[slot.count / 2]),
                       (float) slot.start / length - O, L, std::min (L, 0.02f), true, 1e30f);
        }
    }

    for (int32_t c = 0; c < 12; ++c)
    {
        loop.currentColour = LooperPitchClassColour (c);
        // Half the float count is the number of points.
        loop.DrawPolyline (dialCell, segments[(size_t) c].data(), segmentCounts[(size_t) c] / 2, 0.015f, 0.0f, 1.0f,
                           true);
    }
    loop.currentColour = 0xffffffff;
    loop.DrawPolyline (dialCell, highlight.data(), highlightCount / 2, 0.05f, 0.0f, 1.0f, true);
}

bool LooperModule::DrawExtra (const Sprite& area, const MouseState&, RenderLoop& loop)
{
    loop.currentColour = stripColour;
    if (Texture* strip = textures[0])
    {
        Sprite placed { area.x, area.y, 0.05f * area.w, area.h };
        placed.meter = 1.0f;
        QueueTextured (loop, placed, strip);
    }
    return true;
}

//==============================================================================
LooperProcessor::LooperProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Looper", hostId)
{
    auto* looper = new LooperModule (moduleApi);
    module = looper;
    // Defaults go in before the saved state is loaded, so that they do not overwrite it.
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    looper->LoadSavedState (state);
}

/*
 * Draws the face of the bow module: four list selectors along the top, a picture at the left and a
 * grid of knobs beside it. Render lays everything out on each draw, while DrawParameter paints the
 * textures that the layout then places. The picture takes one snapshot from the audio side and
 * shows either a seating chart or one instrument's strings, with the static background painted
 * once into a texture and the moving marks queued as sprites over it. Picture coordinates are
 * fractions of the picture's width and height; marker sizes mostly count in a unit derived from
 * its shorter side.
 */
#include "instruments/bow/BowModule.h"

#include "rack_api/ModuleAPI.h"
#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace
{
    // An opaque grey of level g, each channel the nearest of 255·g.
    uint32_t Grey (double g)
    {
        // The multiplication copies one byte into the three colour channels: g = 0.24 gives 61, so
        // 0xff3d3d3d. g must stay within 0 to 1, as a larger value would carry from one channel
        // into the next.
        return 0xff000000u + (uint32_t) std::lround (255.0 * g) * 0x010101u;
    }

    // The first row is for bowing and the second for pizzicato; the columns follow the knob order
    // from dynamics to separation, so the enum and this table must change together.
    const char* const techniqueLabels[2][4] { { "Dynamics", "Bow weight", "Contact", "Separation" },
                                              { "Strength", "Pull speed", "Pluck point", "Damping" } };
    const char* const harmonicNames[] { "Ordinary", "2nd harmonic", "3rd harmonic", "4th harmonic", "5th harmonic" };
    // Indexed by the lower of the two neighbouring places, hence one entry fewer than
    // harmonicNames.
    const char* const betweenNames[] { "Touching in", "2nd to 3rd", "3rd to 4th", "4th to 5th" };
    const char* const noteNames[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    struct SeatAnchor
    {
        const char* label;
        float x;
        float y;
    };
    // By family: cello, viola, violin, double bass.
    constexpr SeatAnchor seatAnchors[4] { { "Cellos", 0.77f, 0.55f }, { "Violas", 0.33f, 0.16f },
                                          { "Violins", 0.23f, 0.55f }, { "Basses", 0.67f, 0.16f } };

    // Note 69 gives 69 % 12 = 9, "A", and 69 / 12 - 1 = 4, so "A4". The second modulo keeps the
    // name index in range for a negative note.
    std::string NoteName (int32_t note)
    {
        return std::string (noteNames[((note % 12) + 12) % 12]) + std::to_string (note / 12 - 1);
    }

    // Strings 0 to 3 stand at about 0.3, 0.433, 0.567 and 0.7, matching the lines painted in
    // DrawStringDiagram.
    float StringX (int32_t s) { return 0.3f + (float) s * 0.133333f; }

    // Diagram y of a position along the string: the nut at 0.18, the bridge at 0.83, the low extension above.
    float PositionY (float q, int32_t family)
    {
        if (q >= 0.0f)
            return 0.18f + 0.65f * q;
        const int32_t e = GetBowFamilyData ((uint32_t) family).lowStringExtension;
        // Lowering a string by e semitones lengthens it by 2^(e/12) - 1 of its length, so a q of
        // minus that amount lands at 0.18 - 0.085 = 0.095, where the extended string's line
        // begins. Without an extension the divisor would be zero, so such positions stay at the
        // nut.
        return e == 0 ? 0.18f : 0.18f + 0.085f * q / (float) (std::exp2 (e / 12.0) - 1.0);
    }
}

// What the drawing methods share during one DrawPicture call. It holds references, so it must not
// outlive that call. voicesOnString has to be complete before the first DrawStringMarkers call,
// which then counts up drawnOnString to give each marker its own place.
struct BowModule::PictureFrame
{
    Sprite area;  // D
    Sprite panel; // whose parameter words the sprites take
    RenderLoop& loop;
    const BowDisplaySnapshot& snapshot;
    float unit;   // p
    std::array<int32_t, 4> voicesOnString {};
    std::array<int32_t, 4> drawnOnString {};
};

// The time grows with the square of the knob, giving fine steps at the short end: 0.5 gives 3.6 *
// 0.25 = 0.9 s, shown as "900 ms", and 1 gives "3.60 s". Zero, negative and non-finite values read
// "Natural".
std::string BowModule::CrescendoText (float value)
{
    const double m = std::isfinite (value) ? std::clamp ((double) value, 0.0, 1.0) : 0.0;
    const double t = 3.6 * m * m;
    char text[16];
    if (t == 0.0)
        return "Natural";
    if (t < 1.0)
        std::snprintf (text, sizeof text, "%.0f ms", 1000.0 * t);
    else
        std::snprintf (text, sizeof text, "%.2f s", t);
    return text;
}

// Maps the knob to 0 to 4 with a flat zone around each whole number, so that a harmonic's name
// holds over a stretch of travel. For 0.375, m = 1.5, k = 1, f = 0.5 and h = 1.5, which reads "2nd
// to 3rd"; for 0.23, m = 0.92 and f clamps to 1, so h = 1 reads "2nd harmonic".
std::string BowModule::HarmonicTouchText (float value)
{
    const double m = std::isfinite (value) && value > 0.0f ? 4.0 * std::min ((double) value, 1.0) : 0.0;
    // Limiting k to 3 makes the knob's top the end of the last segment: m = 4 gives f = 1 and h =
    // 4, the last name.
    const double k = std::min (std::trunc (m), 3.0);
    const double f = std::clamp ((m - k - 0.12) / 0.76, 0.0, 1.0);
    const double h = k + f * f * (3.0 - 2.0 * f);
    const auto whole = (size_t) std::trunc (h);
    // The exact comparison works because the clamp yields exactly 0 or 1 in the flat zones, which
    // makes h a whole number there.
    return h == std::trunc (h) ? harmonicNames[whole] : betweenNames[whole];
}

std::string BowModule::PlayerNotesText (int32_t first, int32_t second)
{
    return second < 0 ? NoteName (first) : NoteName (first) + "  " + NoteName (second);
}

int32_t BowModule::CurrentTechniqueClass()
{
    const float v = ShownValue (technique);
    return std::isfinite (v) ? TechniqueClass (v) : 0;
}

void BowModule::DrawMarkerImages()
{
    for (Texture* t : { barImage, fingerImage, openStringImage, touchImage, pluckImage, idleDot })
        if (t != nullptr)
            t->SetSize (40.0f, 40.0f);
    if (barImage != nullptr)
        barImage->DrawRectangleIn (Grey (0.98), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    if (fingerImage != nullptr)
        fingerImage->DrawEllipseIn (Grey (0.98), 0.04f, 0.04f, 0.92f, 0.92f, 0.0f);
    if (openStringImage != nullptr)
        openStringImage->DrawEllipseIn (Grey (0.98), 0.12f, 0.12f, 0.76f, 0.76f, 0.19f);
    if (touchImage != nullptr)
    {
        touchImage->SetColour (Grey (0.98));
        // The fifth point repeats the first, so that four line segments close the outline.
        const float diamond[5][2] { { 0.5f, 0.08f }, { 0.91f, 0.5f }, { 0.5f, 0.92f }, { 0.09f, 0.5f }, { 0.5f, 0.08f } };
        for (int i = 0; i < 4; ++i)
            touchImage->DrawLine (diamond[i][0], diamond[i][1], diamond[i + 1][0], diamond[i + 1][1], 0.17f);
    }
    if (pluckImage != nullptr)
    {
        pluckImage->SetColour (Grey (0.98));
        pluckImage->DrawLine (0.12f, 0.12f, 0.88f, 0.88f, 0.2f);
        pluckImage->DrawLine (0.12f, 0.88f, 0.88f, 0.12f, 0.2f);
    }
    if (idleDot != nullptr)
        idleDot->DrawEllipseIn (Grey (0.54), 0.08f, 0.08f, 0.84f, 0.84f, 0.0f);
}

void BowModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (cableIcon != nullptr)
    {
        // The texture is reused, so the former icon is cleared first. PlaceSelector shows this
        // icon beside a selector that a cable drives.
        cableIcon->Clear();
        cableIcon->DrawKnob (false, 0, GetStyle(), nullptr);
    }
}

void BowModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    // The code below indexes sources, so a missing array or an index outside the knobs goes to the
    // base class.
    if (texture == nullptr || sources == nullptr || index < 0 || index >= knobCount)
    {
        SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    const Style* style = GetStyle();
    const bool cabled = sources[index].kind == ModulationSource::Cable;
    switch (index)
    {
        case technique:
        case divisi:
        case players:
        case lineup:
        {
            BowSelector& selector = Selector (index);
            const int32_t current = selector.Current();
            selector.drawnIndex = current;
            // Remembers which set of divisi texts this drawing used; the set depends on the
            // players knob, where item 0 means solo, and not on the divisi knob itself.
            selector.drawnEnsembleTexts = index == divisi && playersSelector.Current() != 0;
            // The reel is drawn where it stands, so that a hover while it is dragged leaves the drag alone; it is
            // brought back onto the knob's item when that has moved or a cable drives the knob.
            auto& reel = selector.reel;
            const int32_t n = selector.Count();
            if (cabled || ! selector.valid.load() || current != selector.syncedItem)
            {
                selector.syncedItem = current;
                reel.rows = std::max (1, selector.rowsSetting);
                // Item i stands in row position + i, so this puts the current item in the middle
                // row. With one row and item 3 the position is -3. With five items the limits
                // below become -4 for the last item and 0 for the first.
                reel.position = reel.restPosition = reel.rows / 2 - current;
                reel.velocity = 0.0;
                reel.lower = reel.rows - n - reel.rows / 2;
                reel.upper = reel.rows / 2;
                texture->Clear();
                selector.valid.exchange (true);
            }
            selector.DrawBackground (texture, style);
            // Rounding to the nearest row picks the items in view, while DrawItem gets the
            // unrounded position for a reel between two rows.
            const long first = std::lround (reel.position);
            for (int32_t i = 0; i < n; ++i)
                if (first + i >= 0 && first + i < reel.rows)
                    selector.DrawItem (i, texture, style, reel.position);
            return;
        }
        case dynamics:
        case weight:
        case contact:
        case separation:
        {
            const int32_t techniqueClass = CurrentTechniqueClass();
            // Records the technique whose labels this texture carries, one entry for each of the
            // four knobs whose label depends on it.
            drawnTechnique[(size_t) (index - dynamics)] = techniqueClass;
            const char* label = techniqueLabels[techniqueClass == 2 ? 1 : 0][index - dynamics];
            if (index == dynamics)
                texture->DrawParameterKnob (highlight, style, label, "", 101, sources[index].value);
            else
                DrawParameterKnob (index, texture, highlight, label, false);
            return;
        }
        case pickAttack: DrawParameterKnob (index, texture, highlight, "Pick attack", false); return;
        case fretNoise: DrawParameterKnob (index, texture, highlight, "Fret noise", false); return;
        case tightness: DrawParameterKnob (index, texture, highlight, "Tightness", false); return;
        case crescendo:
            // Under a cable only the name is drawn; otherwise the swell time for the shown value
            // goes with it.
            if (cabled)
                texture->DrawKnob (highlight, 0, style, "Crescendo");
            else
                texture->DrawParameterKnob (highlight, style, "Crescendo", CrescendoText (ShownValue (index)).c_str(), 0,
                                            ShownValue (index));
            return;
        case harmonicTouch:
        {
            // The label passed here is blank because the name is drawn separately below, at a
            // height that depends on the look.
            if (cabled)
                texture->DrawKnob (highlight, 0, style, " ");
            else
                texture->DrawParameterKnob (highlight, style, " ", HarmonicTouchText (ShownValue (index)).c_str(), 0,
                                            ShownValue (index));
            const bool flat = style != nullptr && style->flatLook != 0 && ! cabled;
            // The name is 0.2 darker than the style's text, clamped because Grey needs a level
            // between 0 and 1.
            texture->SetColour (Grey (style != nullptr ? std::clamp (style->textLevel - 0.2f, 0.0f, 1.0f) : 0.6f));
            texture->DrawText ("Harmonic touch", 1, style != nullptr ? style->textStyle : 1, 0.0f, flat ? 0.685f : 0.785f,
                               1.0f, 0.18f);
            return;
        }
        default: SkelmorModule::DrawParameter (index, texture, highlight); return;
    }
}

// Places a selector in one of two forms: with a cable, a small knob icon followed by the item as a
// button; otherwise a reel that can be turned. The cabled form returns early, so the reel gets no
// mouse input then.
void BowModule::PlaceSelector (BowSelector& selector, const Sprite& area, const MouseState& mouse)
{
    const int32_t index = selector.knob;
    // The right and lower edges are excluded, so that cells sharing an edge are not hovered
    // together.
    const bool hovered = mouse.x >= area.x && mouse.x < area.x + area.w && mouse.y >= area.y && mouse.y < area.y + area.h;
    if (hovered)
        api->SetHoveredParameter (api->GetHostId(), index);
    Texture* texture = parameterTextures[index];
    if (sources[index].kind == ModulationSource::Cable)
    {
        // The icon is a square limited by both 18 % of the width and the full height, then centred
        // in that strip. In a 100 by 10 area the strip is 18 wide, the icon 10, and x moves by 4.
        const float q = std::min (0.18f * area.w, area.h);
        Sprite icon { area.x, area.y, q, q };
        if (0.18f * area.w > area.h)
            icon.x += (0.18f * area.w - area.h) / 2.0f;
        else
            icon.y += (area.h - 0.18f * area.w) / 2.0f;
        icon.kind = area.kind;
        HandleKnobMouse (*this, area, index, mouse);
        if (renderLoop != nullptr)
        {
            Sprite iconSprite = icon;
            iconSprite.meter = ShownValue (index);
            QueueTextured (*renderLoop, iconSprite, cableIcon);
            Sprite item { area.x + 0.18f * area.w, area.y, 0.82f * area.w, area.h };
            PlaceButton (*renderLoop, item, texture, hovered);
        }
        // Only the icon is registered as the parameter's area here, although the whole cell took
        // the mouse input above.
        RegisterParameterArea (*this, api->GetHostId(), index, icon);
        return;
    }
    PlaceSlotMachineSelector (selector, renderLoop, area, texture, mouse, GetStyle(), selector.Current());
    RegisterParameterArea (*this, api->GetHostId(), index, area);
}

// The grid takes the right 67 % of the lower area in three columns and three rows. Each column is
// about 0.223 wide, below the 0.32 limit, so column 0 starts at 0.33 and column 2 ends at the
// right edge.
void BowModule::PlaceGridKnob (const Sprite& lower, int32_t row, int32_t column, int32_t knob, const MouseState& mouse)
{
    const float colStep = 0.67f / 3.0f;
    const float cellW = std::min (colStep, 0.32f);
    Sprite cell { lower.x + (0.33f + ((float) column + 0.5f) * colStep - cellW / 2.0f) * lower.w,
                  lower.y + (float) row * lower.h / 3.0f, cellW * lower.w, lower.h / 3.0f };
    cell.kind = lower.kind;
    PlaceKnob (*this, FitSquare (cell), mouse, knob, 0.0f, 0.0f, 1.0f, 1.0f, ShownValue (knob));
}

void BowModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    // Everything below depends on the sources, which PlaceSelector reads without a check of its
    // own.
    if (sources == nullptr)
        return;
    const float X = area.x, Y = area.y, W = area.w, H = area.h;
    BowSelector* const reels[] { &lineupSelector, &playersSelector, &divisiSelector, &techniqueSelector };
    for (int32_t k = 0; k < 4; ++k)
    {
        // Each selector gets a quarter of the width less 0.005 on both sides, which keeps
        // neighbouring reels apart.
        Sprite cell { X + (0.25f * (float) k + 0.005f) * W, Y + 0.11f * H, 0.24f * W, 0.11f * H };
        cell.kind = area.kind;
        PlaceSelector (*reels[k], cell, mouse);
    }

    Sprite lower { X + 0.01f * W, Y + 0.24f * H, 0.98f * W, 0.75f * H };
    lower.kind = area.kind;
    const float lineupValue = ShownValue (lineup);
    // Adding 0.5 before the cast rounds to the nearest of five choices: 0.3 gives 1.7 and so 1. A
    // non-finite value selects the last choice, 4.
    const int32_t lineupIndex = std::isfinite (lineupValue) ? (int32_t) (4.0f * std::clamp (lineupValue, 0.0f, 1.0f) + 0.5f) : 4;
    DrawPicture ({ lower.x, lower.y, 0.32f * lower.w, 0.65f * lower.h }, lineupIndex, area, loop);

    const float cellW = std::min (0.67f / 3.0f, 0.32f);
    // The switch is centred at 0.16, under the middle of the picture's 0.32 width, and starts at
    // two thirds of the height, just below the picture's end at 0.65.
    Sprite switchCell { lower.x + (0.16f - cellW / 2.0f) * lower.w, lower.y + 2.0f * lower.h / 3.0f, cellW * lower.w, lower.h / 3.0f };
    switchCell.kind = area.kind;
    const Sprite square = FitSquare (switchCell);
    DrawEnableToggle (*this, square, parameterTextures[enable], 32, mouse);
    RegisterParameterArea (*this, api->GetHostId(), enable, square);

    // Each entry is a knob, its row and its column. The last two cells of the bottom row are
    // filled separately below.
    const int32_t grid[][3] { { pickAttack, 0, 0 }, { fretNoise, 0, 1 }, { crescendo, 0, 2 }, { dynamics, 1, 0 },
                              { weight, 1, 1 },     { contact, 1, 2 },   { separation, 2, 0 } };
    for (const auto& [knob, row, column] : grid)
        PlaceGridKnob (lower, row, column, knob, mouse);
    // Harmonic touch is placed for bowing only; in pizzicato its cell stays empty and the other
    // knobs keep their places.
    if (CurrentTechniqueClass() == 0)
        PlaceGridKnob (lower, 2, 1, harmonicTouch, mouse);
    PlaceGridKnob (lower, 2, 2, tightness, mouse);
}

void BowModule::AddPictureSprite (PictureFrame& frame, Texture* texture, float x, float y, float w, float h, float meter)
{
    Sprite sprite { x, y, w, h };
    // A meter of zero means that the panel's own meter is used, so a caller cannot request zero
    // itself.
    sprite.meter = meter != 0.0f ? meter : frame.panel.meter;
    sprite.kind = frame.panel.kind;
    QueueTextured (frame.loop, sprite, texture);
}

void BowModule::DrawPicture (const Sprite& picture, int32_t lineupIndex, const Sprite& panel, RenderLoop& loop)
{
    if (picture.w < 1.0f || picture.h < 1.0f)
        return;
    // The snapshot is read once, so all marks in a picture come from the same audio block. The
    // unit is a hundredth of the shorter side but at least 1: a 300 by 200 picture gives 2, a 80
    // by 60 one gives 1.
    PictureFrame frame { picture, panel, loop, ReadSnapshot(), std::max (1.0f, 0.01f * std::min (picture.w, picture.h)) };
    if (lineupIndex == BowEnsemble::mixedChoice)
        DrawSeatingChart (frame);
    else
        DrawStringDiagram (frame, lineupIndex);
}

void BowModule::DrawSeatingChart (PictureFrame& frame)
{
    const Sprite& D = frame.area;
    // The background does not depend on the snapshot, so it is painted only while its texture is
    // empty.
    if (seatingChart != nullptr && seatingChart->IsEmpty())
    {
        seatingChart->DrawRoundedRectIn (Grey (0.24), 0.002f, 0.002f, 0.996f, 0.996f, 0.035f, 0.0f);
        seatingChart->SetColour (Grey (0.45));
        float px = 0.035f, py = 0.86f;
        // Approximates a half ellipse around (0.5, 0.86) with 32 segments, from (0.035, 0.86) over
        // the top at (0.5, 0.07) to (0.965, 0.86).
        for (int i = 1; i <= 32; ++i)
        {
            const double theta = i * std::numbers::pi / 32.0;
            const auto x = (float) (0.5 - 0.465 * std::cos (theta)), y = (float) (0.86 - 0.79 * std::sin (theta));
            seatingChart->DrawLine (px, py, x, y, 0.007f);
            px = x;
            py = y;
        }
        for (const auto& anchor : seatAnchors)
        {
            const float bx = anchor.x - 0.135f, by = anchor.y - 0.048f;
            // A plate in the background's grey goes under each label. It must follow the arc,
            // which runs through the plates of the violas and basses and would otherwise cross
            // their names.
            seatingChart->DrawRectangleIn (Grey (0.24), bx, by, 0.27f, 0.096f, 0.0f);
            seatingChart->SetColour (Grey (0.78));
            seatingChart->DrawText (anchor.label, 1, 0, bx, by, 0.27f, 0.096f);
        }
    }
    AddPictureSprite (frame, seatingChart, D.x, D.y, D.w, D.h);

    const BowDisplaySnapshot& S = frame.snapshot;
    // The snapshot can still belong to another lineup than the knob shows; the chart then stays
    // without players.
    if (S.lineup != BowEnsemble::mixedChoice || S.playerCount <= 0)
        return;
    std::array<int32_t, 4> seats {};
    for (int32_t j = 0; j < std::min (S.playerCount, 8); ++j)
    {
        const BowPlayerView& player = S.players[(size_t) j];
        const int32_t f = std::clamp (player.family, 0, 3);
        // Counts seats within each family. Seat 0 is in the middle, and later seats alternate left
        // and right in rows of two: seat 2 of the cellos lands at x = 0.77 + 0.105 = 0.875 and y =
        // 0.55 + 0.143 + 0.128 = 0.821.
        const int32_t c = seats[(size_t) f]++;
        const float x = seatAnchors[f].x + (c == 0 ? 0.0f : (c % 2 == 1 ? -0.105f : 0.105f));
        const float y = seatAnchors[f].y + 0.143f + 0.128f * (float) ((c + 1) / 2);
        // The first voice alone decides whether the player shows as idle.
        if (player.voices[0].string < 0)
        {
            const float side = std::max (2.0f, 0.019f * std::min (D.w, D.h));
            AddPictureSprite (frame, idleDot, D.x + x * D.w - side / 2.0f, D.y + y * D.h - side / 2.0f, side, side);
            continue;
        }
        auto first = (int32_t) std::lround (player.voices[0].pitch);
        auto second = player.voices[1].string >= 0 ? (int32_t) std::lround (player.voices[1].pitch) : -1;
        // The lower note goes first, so the same pair in the other order gives the same text and
        // needs no new drawing.
        if (second >= 0 && second < first)
            std::swap (first, second);
        Texture* text = playerTexts[(size_t) j];
        // Text is redrawn only when this player's rounded notes changed or the texture is empty;
        // otherwise the sprite reuses it.
        if (text != nullptr && (playerTextNotes[(size_t) j] != std::array<int32_t, 2> { first, second } || text->IsEmpty()))
        {
            text->Clear();
            text->SetColour (Grey (0.98));
            text->DrawText (PlayerNotesText (first, second).c_str(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
            playerTextNotes[(size_t) j] = { first, second };
        }
        // Players sharing a row sit 0.21 apart, so a single note there gets 0.19 and stays clear
        // of its neighbour. The front seat has its row to itself and can take 0.3.
        const float w = second >= 0 ? 0.42f : (c == 0 ? 0.3f : 0.19f);
        AddPictureSprite (frame, text, D.x + (x - w / 2.0f) * D.w, D.y + (y - 0.062f) * D.h, w * D.w, 0.124f * D.h);
    }
}

void BowModule::DrawStringDiagram (PictureFrame& frame, int32_t lineupIndex)
{
    const Sprite& D = frame.area;
    const auto family = (int32_t) bowInstrumentChoiceFamilies[(size_t) std::clamp (lineupIndex, 0, 3)];
    const BowFamilyData& data = GetBowFamilyData ((uint32_t) family);
    Texture* T = familyPictures[(size_t) family];
    // Each family has its own background texture, painted on first use and kept when the lineup
    // changes.
    if (T != nullptr && T->IsEmpty())
    {
        T->DrawRoundedRectIn (Grey (0.24), 0.002f, 0.002f, 0.996f, 0.996f, 0.035f, 0.0f);
        const float widths[4] { 0.009f, 0.008f, 0.007f, 0.006f };
        for (int32_t s = 0; s < 4; ++s)
        {
            const float xs = 0.3f + (float) s * 0.4f / 3.0f;
            // An extended lowest string starts at 0.095, the height PositionY gives for the far
            // end of the extension.
            const float top = s == 0 && data.lowStringExtension != 0 ? 0.095f : 0.18f;
            T->SetColour (Grey (0.62));
            T->DrawLine (xs, top, xs, 0.83f, widths[s]);
            T->SetColour (Grey (0.81));
            T->DrawText (noteNames[data.openNotes[(size_t) s] % 12], 1, 0, xs - 0.06f, 0.858f, 0.12f, 0.105f);
        }
        T->SetColour (Grey (0.76));
        T->DrawLine (0.278f, 0.18f, 0.722f, 0.18f, 0.01f);
        T->SetColour (Grey (0.84));
        T->DrawLine (0.265f, 0.83f, 0.735f, 0.83f, 0.019f);
    }
    AddPictureSprite (frame, T, D.x, D.y, D.w, D.h);

    const BowDisplaySnapshot& S = frame.snapshot;
    if (S.lineup != lineupIndex)
        return;
    const int32_t seated = std::clamp (S.playerCount, 0, 8);
    // Voices are counted for all seated players before any marker is drawn, because the spread of
    // markers on a string depends on its total.
    for (int32_t j = 0; j < seated; ++j)
        for (const auto& voice : S.players[(size_t) j].voices)
            if (voice.string >= 0 && voice.string < 4)
                ++frame.voicesOnString[(size_t) voice.string];

    const float p = frame.unit;
    // The bow and the pluck mark show this one player, while the finger marks further down cover
    // everyone seated.
    const BowPlayerView& B = S.players[(size_t) std::clamp (S.focusPlayer, 0, 7)];
    if (B.bowing != 0)
    {
        // contactPosition is measured from the bridge, so it is turned round for PositionY: 0.1
        // becomes 0.9 and a height of 0.765. The bow then rises with its lift, by at most 0.15,
        // reached at a lift of 0.035.
        const float contactY = PositionY (1.0f - B.contactPosition, B.family);
        const float bowY = contactY - 0.15f * std::min (B.bowLift / 0.035f, 1.0f);
        const float bx = 0.3f + 0.133333f * B.bowString;
        // The bow is 0.58 wide and slides past the string with the hair fraction: at 0 its left
        // end is on the string, at 1 its right end.
        const float left = bx - 0.58f * B.bowHairFraction;
        if (*std::max_element (B.stringActivity.begin(), B.stringActivity.end()) > 0.002f)
            DrawPictureBar (frame, left, left + 0.58f, bowY, 1.5f * p);
        else
        {
            // With no string active the bow is eight dashes, each filling 60 % of a 0.0725 step
            // (0.58 / 8). A short bar marks the contact point once the bow is visibly away from
            // it.
            for (int32_t i = 0; i < 8; ++i)
                DrawPictureBar (frame, left + 0.0725f * (float) i, left + 0.0725f * ((float) i + 0.6f), bowY, p);
            if ((contactY - bowY) * D.h > 2.0f * p)
                DrawPictureBar (frame, bx - 0.023f, bx + 0.023f, contactY, p);
        }
        // The block at the bow's left end is cut at the same margins as the bar, and is left out
        // when nothing of it remains inside.
        const float frogLeft = std::max (left, 0.035f), frogRight = std::min (left + 0.048f, 0.965f);
        if (frogLeft < frogRight)
            AddPictureSprite (frame, barImage, D.x + frogLeft * D.w, D.y + bowY * D.h - 1.85f * p, (frogRight - frogLeft) * D.w, 3.7f * p);
        for (int32_t s = 0; s < 4; ++s)
        {
            const float a = B.stringActivity[(size_t) s];
            if (a <= 0.002f)
                continue;
            // The size levels off as activity grows: 0.2 gives 2.6 + 2.5 = 5.1 units, and it stays
            // below 7.6 however large the activity.
            const float side = p * (2.6f + 5.0f * a / (a + 0.2f));
            AddPictureSprite (frame, fingerImage, D.x + StringX (s) * D.w - side / 2.0f, D.y + bowY * D.h - side / 2.0f, side, side);
        }
    }
    for (int32_t j = 0; j < seated; ++j)
        for (const auto& voice : S.players[(size_t) j].voices)
            if (voice.string >= 0 && voice.string < 4)
                DrawStringMarkers (frame, S.players[(size_t) j].family, voice);
    if (B.plucking != 0 && B.voices[0].string >= 0)
    {
        const float side = 7.3f * p;
        // Unlike contactPosition, pluckPosition goes to PositionY unchanged, so it counts from the
        // nut.
        AddPictureSprite (frame, pluckImage, D.x + StringX (B.voices[0].string) * D.w - side / 2.0f,
                          D.y + PositionY (B.pluckPosition, B.family) * D.h - side / 2.0f, side, side);
    }
}

void BowModule::DrawPictureBar (PictureFrame& frame, float x1, float x2, float y, float thickness)
{
    // The ends are clipped to the picture's margins, and a bar wholly outside them draws nothing.
    // y is the bar's centre; thickness is an absolute size and not a fraction of the height.
    const float a = std::max (x1, 0.035f), b = std::min (x2, 0.965f);
    if (a >= b)
        return;
    const Sprite& D = frame.area;
    AddPictureSprite (frame, barImage, D.x + a * D.w, D.y + y * D.h - thickness / 2.0f, (b - a) * D.w, thickness);
}

// Spreads the voices that share a string side by side, so that players on the same note remain
// distinguishable. Each call takes the string's next place, so it must be called once for every
// voice counted.
void BowModule::DrawStringMarkers (PictureFrame& frame, int32_t family, const BowVoiceView& voice)
{
    const Sprite& D = frame.area;
    const float p = frame.unit;
    const int32_t s = voice.string;
    const int32_t k = frame.drawnOnString[(size_t) s]++;
    const int32_t c = std::max (1, frame.voicesOnString[(size_t) s]);
    const bool crowdedNeighbour = (s > 0 && frame.voicesOnString[(size_t) s - 1] > 0) || (s < 3 && frame.voicesOnString[(size_t) s + 1] > 0);
    // With voices on a neighbouring string the group gets 0.8 of the string spacing, so two groups
    // cannot meet; otherwise it may spread over 1.55.
    const float span = (crowdedNeighbour ? 0.8f : 1.55f) * 0.133333f * D.w;
    // Five or more markers split into two rows once they would stand closer than 3.5. For c = 7, m
    // = 4; marker k = 5 goes to row 1, column 1, and as that row holds 3 it sits exactly on the
    // string.
    const bool twoRows = c >= 5 && span / (float) c < 3.5f;
    const int32_t m = twoRows ? (c + 1) / 2 : c;
    const int32_t row = k / m, column = k % m;
    const int32_t inRow = std::min (c - m * row, m);
    const float d = std::min (span / (float) m, 8.0f * p);
    const float x = StringX (s) + ((float) column - (float) (inRow - 1) / 2.0f) * d / D.w;
    const float yShift = twoRows ? ((float) row - 0.5f) * d / D.h : 0.0f;
    // Using 0.82 of the distance leaves a gap between neighbouring markers.
    const float size = c == 1 ? 6.7f * p : 0.82f * d;

    const float finger = std::min (size, 5.2f * p);
    // A stop position within 0.001 of the nut counts as an open string and gets its own image.
    AddPictureSprite (frame, std::abs (voice.stopPosition) < 0.001f ? openStringImage : fingerImage,
                      D.x + x * D.w - finger / 2.0f, D.y + (PositionY (voice.stopPosition, family) + yShift) * D.h - finger / 2.0f,
                      finger, finger);
    // The touch mark keeps the finger's sideways place and row shift, so the two marks of one
    // voice line up along the string.
    if (voice.touchShown != 0)
    {
        const float touch = std::min (size, 6.7f * p);
        AddPictureSprite (frame, touchImage, D.x + x * D.w - touch / 2.0f,
                          D.y + (PositionY (voice.touchPosition, family) + yShift) * D.h - touch / 2.0f, touch, touch);
    }
}

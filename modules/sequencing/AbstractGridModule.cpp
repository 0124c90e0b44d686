/*
 * Keeps a grid of small cell values per pattern, lets the mouse edit it and follows the transport,
 * so that derived modules can turn the cells into notes. Edits go into editGrid; ObserveFrame
 * copies them to audioGrid and publishes the beat that the face draws from. A derived module's
 * block calls ReadStepClock first, then StartBar, which puts the pending pattern in force, then
 * DrawMelodyLine, which picks one row per step from that pattern, and FinishBlock last.
 */
#include "modules/sequencing/AbstractGridModule.h"

#include "rack_api/EngineTimingRecord.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/notes/HeldVoices.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    constexpr const char* pitchNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    constexpr const char* modeNames[] = { "MAJOR", "MINOR", "CHROMATIC", "DRUM MAP" };
    // The chance that the scan of a step stops at a non-empty row.
    constexpr float lineStopChance = 0.4f;

    // Puts one level into red, green and blue of an opaque colour: 77 gives 0xff4d4d4d. g has to
    // stay within 0..255, since a larger value would carry into the next channel.
    uint32_t Grey (int32_t g)
    {
        return 0xff000000u | (uint32_t) g * 0x010101u;
    }

    void DrawCell (Texture* texture, uint32_t frame, uint32_t inner)
    {
        if (texture == nullptr)
            return;
        texture->Clear();
        texture->DrawRoundedRectIn (0x60000000u, 0.04f, 0.06f, 0.96f, 0.94f, 0.1f, 0.0f);
        texture->DrawRoundedRectIn (frame, 0.0f, 0.0f, 0.96f, 0.94f, 0.1f, 0.0f);
        texture->DrawRoundedRectIn (inner, 0.15f, 0.1f, 0.7f, 0.8f, 0.1f, 0.0f);
        texture->DrawRoundedRectIn (0x20ffffffu, 0.15f, 0.1f, 0.7f, 0.3f, 0.1f, 0.0f);
    }

    void DrawHighlight (Texture* texture, uint32_t colour)
    {
        if (texture == nullptr)
            return;
        texture->Clear();
        texture->DrawRoundedRectIn (colour, 0.15f, 0.15f, 0.7f, 0.75f, 0.1f, 0.0f);
        texture->DrawRoundedRectIn (0x30000000u, 0.15f, 0.6f, 0.7f, 0.3f, 0.1f, 0.0f);
    }
}

// Negative degrees take their note from the octave below. With a major scale 0 2 4 5 7 9 11,
// degree -1 reads index 6 and gives 11 - 12 = -1, and degree -7 gives -12.
int32_t DegreeOffset (const int32_t (&scale)[7], int32_t degree)
{
    degree = std::clamp (degree, -7, 7);
    if (degree < 0)
        return scale[degree + 7] - 12;
    // The octave has no entry in the seven-element array, so it has to be caught before the
    // lookup.
    if (degree == 7)
        return 12;
    return scale[degree];
}

int32_t StepInBar (double sixteenths)
{
    // Converting infinity or NaN to an integer is undefined, so such a position counts as step 0.
    if (! std::isfinite (sixteenths))
        return 0;
    // fmod keeps the sign of its first operand: -0.5 is floored to -1, stays -1 and becomes step
    // 15, while 17.3 gives step 1.
    const double bar = std::fmod (std::floor (sixteenths), 16.0);
    return (int32_t) (bar < 0.0 ? bar + 16.0 : bar);
}

template <int32_t P, int32_t R, int32_t S>
AbstractGridModule<P, R, S>::AbstractGridModule (ModuleAPI& moduleApi, int32_t maxValue)
    : SkelmorModule (moduleApi), maxCellValue (maxValue)
{
    pitchReelTexture = api->CreateTexture (1);
    modeReelTexture = api->CreateTexture (1);
    playLineTexture = api->CreateTexture (1);
    patternMarkTexture = api->CreateTexture (1);
    for (int32_t i = 0; i < P; ++i)
        patternButtonTextures[i] = api->CreateButtonTexture (std::to_string (i), 0);
    backgroundTexture = api->CreateTexture (1);
    valueOneCellTexture = api->CreateTexture (1);
    otherValueCellTexture = api->CreateTexture (1);
    highlightTexture = api->CreateTexture (1);
    strongHighlightTexture = api->CreateTexture (1);
    DrawCellTextures();
    for (auto& cell : editGrid)
        cell.store (0, std::memory_order_relaxed);
    for (auto& entry : melodyLine)
        entry.store (0.0f, std::memory_order_relaxed);
    api->SetParameterValue (0, patternParameter, 0.0f);
    api->SetParameterState (0, enableParameter, 3);
    api->SetParameterState (0, patternParameter, 3);
}

template <int32_t P, int32_t R, int32_t S>
void AbstractGridModule<P, R, S>::DrawCellTextures()
{
    const Style* style = GetStyle();
    // Without a style the level of a default-constructed Style is used. The clamp keeps the result
    // inside the 0..255 that Grey needs; 0.5 becomes 128.
    const float level = std::clamp (style != nullptr ? style->valueLevel : Style {}.valueLevel, 0.0f, 1.0f);
    const auto frame = Grey ((int32_t) std::lround (level * 255.0f));
    DrawCell (valueOneCellTexture, frame, Grey (maxCellValue == 2 ? 64 : 77));
    DrawCell (otherValueCellTexture, frame, Grey (115));
    DrawHighlight (highlightTexture, 0xd0ffffffu);
    DrawHighlight (strongHighlightTexture, 0xffffffffu);
    if (playLineTexture != nullptr)
        playLineTexture->DrawRectangleIn (0x80ffffffu, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    if (patternMarkTexture != nullptr)
        patternMarkTexture->DrawRoundedRectIn (Grey (204), 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.1f);
}

template <int32_t P, int32_t R, int32_t S>
uint8_t AbstractGridModule<P, R, S>::EditCell (int32_t pattern, int32_t row, int32_t step) const
{
    if (pattern < 0 || pattern >= P || row < 0 || row >= R || step < 0 || step >= S)
        return 0;
    return editGrid[(size_t) Index (pattern, row, step)].load (std::memory_order_relaxed);
}

template <int32_t P, int32_t R, int32_t S>
void AbstractGridModule<P, R, S>::SetEditCell (int32_t pattern, int32_t row, int32_t step, uint8_t value)
{
    if (pattern >= 0 && pattern < P && row >= 0 && row < R && step >= 0 && step < S)
        editGrid[(size_t) Index (pattern, row, step)].store (value, std::memory_order_relaxed);
}

template <int32_t P, int32_t R, int32_t S>
uint8_t AbstractGridModule<P, R, S>::AudioCell (int32_t row, int32_t step) const
{
    // A missing row (an empty step of a melody line) reads as an empty cell.
    if (row < 0 || row >= R || step < 0 || step >= S)
        return 0;
    // The pattern needs no check of its own: StartBar takes it from nextPattern, which
    // ReadStepClock clamps to 0..P - 1.
    return audioGrid[(size_t) Index (CurrentPattern(), row, step)];
}

template <int32_t P, int32_t R, int32_t S>
void AbstractGridModule<P, R, S>::ObserveFrame (SkelmorFrame*)
{
    beatPosition.store (ReadPublishedTransport (api->GetBlockCounterAddress()).beat, std::memory_order_relaxed);
    HandOverGrid();
}

// All P patterns are copied, so a switch at a bar start finds its cells already here. AudioCell
// must not run at the same time, since audioGrid is not atomic.
template <int32_t P, int32_t R, int32_t S>
void AbstractGridModule<P, R, S>::HandOverGrid()
{
    for (size_t i = 0; i < audioGrid.size(); ++i)
        audioGrid[i] = editGrid[i].load (std::memory_order_relaxed);
}

template <int32_t P, int32_t R, int32_t S>
void AbstractGridModule<P, R, S>::TakeFrameFields (const SkelmorFrame* in)
{
    if (in != nullptr)
        CopyFrameFields (outputFrame, *in);
}

template <int32_t P, int32_t R, int32_t S>
bool AbstractGridModule<P, R, S>::KeyChanged()
{
    // Each atomic is read once into a local, so the pair compared is also the pair remembered,
    // even if a selector changes the key meanwhile.
    const int32_t p = Pitch();
    const int32_t m = GetMode();
    if (p == lastPitch && m == lastMode)
        return false;
    outputFrame.count = 0;
    lastPitch = p;
    lastMode = m;
    return true;
}

template <int32_t P, int32_t R, int32_t S>
typename AbstractGridModule<P, R, S>::StepClock AbstractGridModule<P, R, S>::ReadStepClock()
{
    // The audio side's copy: the face writes the user interface's set while this runs.
    const float value = audioSources != nullptr
                            ? EvaluateModulationSource (&audioSources[patternParameter], api->GetSongPosition())
                            : 0.0f;
    // Rounds the face's i / 3 coding back to an index: 0.667 gives floor (2.0 + 0.5) = 2. A
    // modulated value can land between or beyond the codes, hence the rounding and the clamp.
    nextPattern.store (std::clamp ((int32_t) std::floor (3.0f * value + 0.5f), 0, P - 1), std::memory_order_relaxed);

    const auto transport = ReadPublishedTransport (api->GetBlockCounterAddress());
    StepClock clock;
    clock.position = (float) (4.0 * transport.beat);
    if (! std::isfinite (clock.position))
        clock.position = 0.0f;
    clock.playing = transport.playing;
    clock.step = StepInBar (clock.position);
    // An event needs a whole sixteenth crossed forwards, or the transport starting or stopping.
    // From 3.9 to 4.1 is an event on step 4, from 4.1 to 4.3 is none. Starting at 0 is one
    // although the position has not moved, so the first step is not lost.
    clock.event = clock.position >= 0.0f
                  && (std::floor (clock.position) > std::floor (lastStepPosition) || clock.playing != lastPlaying);
    return clock;
}

// ReadStepClock has to run first in the same block, as it refreshes nextPattern. A choice made in
// mid-bar stays pending until this takes it.
template <int32_t P, int32_t R, int32_t S>
bool AbstractGridModule<P, R, S>::StartBar (const StepClock& clock)
{
    if (! clock.event || clock.step != 0)
        return false;
    currentPattern.store (NextPattern(), std::memory_order_relaxed);
    return true;
}

// Walks each step from row 0 upwards and keeps the last non-empty row it met, stopping at each
// with a chance of 0.4. Three filled rows are thus chosen with 0.4, 0.24 and 0.36, as the highest
// also takes what is left over; a single one is always chosen. Call it after StartBar, otherwise
// the line comes from the pattern that is ending.
template <int32_t P, int32_t R, int32_t S>
void AbstractGridModule<P, R, S>::DrawMelodyLine (float emptyValue, float rowOffset)
{
    std::uniform_real_distribution<float> chance (0.0f, 1.0f);
    const int32_t pattern = CurrentPattern();
    for (int32_t s = 0; s < S; ++s)
    {
        float value = emptyValue;
        for (int32_t r = 0; r < R; ++r)
        {
            if (editGrid[(size_t) Index (pattern, r, s)].load (std::memory_order_relaxed) == 0)
                continue;
            value = (float) r + rowOffset;
            if (chance (lineGenerator) < lineStopChance)
                break;
        }
        melodyLine[(size_t) s].store (value, std::memory_order_relaxed);
    }
}

// Belongs at the end of every block, with or without an event. Without it the next ReadStepClock
// would compare with an old position and report the same event again.
template <int32_t P, int32_t R, int32_t S>
void AbstractGridModule<P, R, S>::FinishBlock (const StepClock& clock)
{
    lastStepPosition = clock.position;
    lastPlaying = clock.playing;
}

// Only an exact zero switches the output off, so a modulated 0.01 still counts as on. Without
// audio sources it stays on.
template <int32_t P, int32_t R, int32_t S>
bool AbstractGridModule<P, R, S>::OutputOn() const
{
    if (audioSources == nullptr)
        return true;
    const float value = EvaluateModulationSource (&audioSources[enableParameter], api->GetSongPosition());
    return value != 0.0f;
}

template <int32_t P, int32_t R, int32_t S>
bool AbstractGridModule<P, R, S>::SaveSettings (ByteBuffer& writer)
{
    AppendText (writer, "grid : [ \n");
    for (int32_t p = 0; p < P; ++p)
    {
        AppendText (writer, "[ \n");
        for (int32_t r = 0; r < R; ++r)
        {
            std::string line = "[";
            for (int32_t s = 0; s < S; ++s)
                line += (s > 0 ? "," : "") + std::to_string (EditCell (p, r, s));
            line += r + 1 < R ? "],\n" : "]\n";
            AppendText (writer, line.c_str());
        }
        AppendText (writer, p + 1 < P ? "],\n" : "]\n");
    }
    AppendText (writer, "]\n");
    return true;
}

// Cells are stored while the tree is walked, so a false return can leave the grid partly loaded. A
// missing or empty pattern is skipped and keeps its former cells, and a short row changes only its
// first steps.
template <int32_t P, int32_t R, int32_t S>
bool AbstractGridModule<P, R, S>::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    const TextTreeNode& node = *state.state;
    for (int32_t c = 0; c < node.childCount; ++c)
    {
        const TextTreeNode* child = node.children[c];
        // Each entry reached has to hold exactly one value, even one with another name; otherwise
        // the load ends here.
        if (child == nullptr || child->childCount != 1 || child->children[0] == nullptr)
            return false;
        if (child->name != "grid")
            continue;
        const TextTreeNode& grid = *child->children[0];
        if (grid.childCount != P)
            return false;
        for (int32_t p = 0; p < P; ++p)
        {
            const TextTreeNode* pattern = grid.children[p];
            if (pattern == nullptr || pattern->childCount == 0)
                continue;
            if (pattern->childCount != R)
                return false;
            for (int32_t r = 0; r < R; ++r)
            {
                const TextTreeNode* row = pattern->children[r];
                const int32_t count = row != nullptr ? row->childCount : 0;
                // The mask keeps the low eight bits: 256 is stored as 0 and -1 as 255. A row that
                // is too long still fills its S steps before the load fails below.
                for (int32_t k = 0; k < std::min (count, S); ++k)
                    SetEditCell (p, r, k, (uint8_t) ((uint32_t) ParseIntOrZero (row->children[k]) & 0xffu));
                if (count > S)
                    return false;
            }
        }
    }
    return true;
}

// Row 0 lies at the bottom: with five rows it starts 4/5 of the way down the grid, and row 4
// starts at the top edge.
template <int32_t P, int32_t R, int32_t S>
Sprite AbstractGridModule<P, R, S>::FaceLayout::Cell (int32_t step, int32_t row) const
{
    return Sprite { grid.x + (float) step * grid.w / 16.0f, grid.y + (float) (R - 1 - row) * grid.h / (float) R,
                    grid.w / 16.0f, grid.h / (float) R };
}

template <int32_t P, int32_t R, int32_t S>
Sprite AbstractGridModule<P, R, S>::FaceLayout::PatternButton (int32_t index) const
{
    const float b = index >= 2 ? 0.1f * area.w : 0.0f;
    return Sprite { area.x + 0.02f * area.w + b, area.y + 0.8f * area.h + (float) (index % 2) * 0.09f * area.h,
                    0.1f * area.w, 0.09f * area.h };
}

template <int32_t P, int32_t R, int32_t S>
Sprite AbstractGridModule<P, R, S>::FaceLayout::PlayLine (double beat) const
{
    const double sixteenths = 4.0 * beat;
    const double f = (std::isfinite (sixteenths) ? sixteenths - std::floor (sixteenths) : 0.0) + StepInBar (sixteenths);
    return Sprite { area.x + area.w * (float) f / 16.0f, grid.y, area.w / 128.0f, grid.h };
}

template <int32_t P, int32_t R, int32_t S>
Sprite AbstractGridModule<P, R, S>::FaceLayout::Switch() const
{
    return Sprite { area.x + 0.25f * area.w, area.y + 0.77f * area.h, 0.5f * area.w, 0.22f * area.h };
}

template <int32_t P, int32_t R, int32_t S>
Sprite AbstractGridModule<P, R, S>::FaceLayout::PitchReel() const
{
    return Sprite { area.x + 0.7f * area.w, area.y + 0.8f * area.h, 0.25f * area.w, 0.07f * area.h };
}

template <int32_t P, int32_t R, int32_t S>
Sprite AbstractGridModule<P, R, S>::FaceLayout::ModeReel() const
{
    return Sprite { area.x + 0.7f * area.w, area.y + 0.88f * area.h, 0.25f * area.w, 0.07f * area.h };
}

template <int32_t P, int32_t R, int32_t S>
typename AbstractGridModule<P, R, S>::FaceLayout AbstractGridModule<P, R, S>::Layout (const Sprite& area)
{
    FaceLayout layout;
    layout.area = area;
    // Fifteen rows end at 0.11 + 0.66 = 0.77 of the height, just where the switch begins, so a
    // taller grid would run into the controls.
    layout.grid = Sprite { area.x, area.y + 0.11f * area.h, area.w, (R == 15 ? 0.66f : 0.33f) * area.h };
    return layout;
}

template <int32_t P, int32_t R, int32_t S>
bool AbstractGridModule<P, R, S>::PatternMarkShown() const
{
    if (CurrentPattern() == NextPattern())
        return true;
    // Rounds the beat to tenths and shows the mark on even ones: beat 0.2 shows it, beat 0.3 hides
    // it. A beat that stands still leaves a pending mark steadily on or off.
    const double blink = std::floor (10.0 * BeatPosition() + 0.5);
    return std::isfinite (blink) && std::fmod (blink, 2.0) == 0.0;
}

template <int32_t P, int32_t R, int32_t S>
int32_t AbstractGridModule<P, R, S>::ShownStep() const
{
    return StepInBar (4.0 * BeatPosition());
}

template <int32_t P, int32_t R, int32_t S>
void AbstractGridModule<P, R, S>::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (backgroundTexture == nullptr)
        return;
    backgroundTexture->Clear();
    for (int32_t t = 0; t < 16; ++t)
        for (int32_t r = 0; r < R; ++r)
        {
            // Rows are counted from the top here and from the bottom in Cell; 0, 7 and 14 are the
            // same rows either way.
            const bool strong = t % 4 == 0 || (R == 15 && (r == 0 || r == 7 || r == 14));
            const uint32_t colour = Grey (strong ? 59 : 51);
            const float x = (float) t / 16.0f;
            if (R == 15)
            {
                const float y = (float) r / 15.0f;
                backgroundTexture->DrawRoundedRectIn (0xff000000u, x + 0.00625f, y + 0.0033333f, 0.05f, 0.06f, 0.1f, 0.0f);
                backgroundTexture->DrawRoundedRectIn (colour, x + 0.009375f, y + 0.0066667f, 0.04375f, 0.0533333f, 0.1f, 0.0f);
            }
            else
            {
                const float y = 0.2f * (float) r;
                backgroundTexture->DrawRoundedRectIn (0xff000000u, x + 0.00625f, y + 0.01f, 0.05f, 0.18f, 0.1f, 0.0f);
                backgroundTexture->DrawRoundedRectIn (colour, x + 0.009375f, y + 0.02f, 0.04375f, 0.16f, 0.1f, 0.0f);
            }
        }
}

// Cell edits go to the pattern in force, while the buttons choose the pending one.
template <int32_t P, int32_t R, int32_t S>
void AbstractGridModule<P, R, S>::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    const FaceLayout layout = Layout (area);
    QueueTextured (loop, layout.grid, backgroundTexture);
    const int32_t pattern = CurrentPattern();

    if (MouseInside (mouse, layout.grid))
    {
        // Adding the drag distance can move the point out of the grid that MouseInside accepted,
        // so the indices are checked below.
        const float px = (float) (mouse.x + (mouse.dragging != 0 ? mouse.dragDistanceX : 0));
        const float py = (float) (mouse.y + (mouse.dragging != 0 ? mouse.dragDistanceY : 0));
        const auto column = (int32_t) (16.0f * (px - layout.grid.x) / layout.grid.w);
        const auto fromTop = (int32_t) ((float) R * (py - layout.grid.y) / layout.grid.h);
        if (column >= 0 && column < S && fromTop >= 0 && fromTop < R)
        {
            const int32_t row = R - 1 - fromTop;
            QueueTextured (loop, layout.Cell (column, row), highlightTexture);
            if (mouse.clicked > 0 && mouse.mouseTaken == 0)
            {
                // A click steps the cell through its values and wraps: with a maximum of 2 it goes
                // 0, 1, 2, 0. A loaded value above the maximum also returns to 0.
                const uint8_t v = EditCell (pattern, row, column);
                SetEditCell (pattern, row, column, v >= maxCellValue ? 0 : (uint8_t) (v + 1));
            }
        }
    }

    for (int32_t s = 0; s < S; ++s)
        for (int32_t r = 0; r < R; ++r)
            if (const uint8_t v = EditCell (pattern, r, s); v != 0)
                QueueTextured (loop, layout.Cell (s, r), v == 1 ? valueOneCellTexture : otherValueCellTexture);

    // The knob follows a switch made at a bar start; written here, on the thread that owns the user interface's set.
    if (const int32_t current = CurrentPattern(); current != shownPattern)
    {
        // Remembering the pattern keeps this to one write per switch. Writing on every frame would
        // overwrite a choice still waiting for its bar.
        shownPattern = current;
        api->SetParameterValue (0, patternParameter, std::clamp ((float) current / 3.0f, 0.0f, 1.0f));
    }

    const auto fps = (int32_t) loop.framesPerSecond;
    // heldFrames has to reach about one second of frames to count like a click, 60 at 60 frames
    // per second; below 3 frames per second the limit is 2.
    const int32_t restFrames = fps < 3 ? 2 : fps;
    const int32_t next = NextPattern();
    for (int32_t i = 0; i < P; ++i)
    {
        const Sprite button = layout.PatternButton (i);
        QueueTextured (loop, button, patternButtonTextures[i]);
        if (MouseInside (mouse, button)
            && ((mouse.clicked > 0 && mouse.mouseTaken == 0) || mouse.heldFrames >= restFrames))
        {
            api->ResetParameter (api->GetHostId(), patternParameter);
            // Button 2 stores 0.667, which ReadStepClock turns into pattern 2 again. The write
            // follows the reset, so the chosen value is the last one set.
            api->SetParameterValue (0, patternParameter, (float) i / 3.0f);
        }
        if (i == next)
        {
            if (PatternMarkShown())
                QueueTextured (loop, button, patternMarkTexture);
            RegisterParameterArea (*this, 0, patternParameter, button);
        }
    }

    QueueTextured (loop, layout.PlayLine (BeatPosition()), playLineTexture);

    const float on = GetParameterValue (enableParameter, false);
    PlaceToggle (*this, layout.Switch(), parameterTextures[0], enableParameter, on, ' ', mouse);
    RegisterParameterArea (*this, 0, enableParameter, layout.Switch());
}

// Render leaves the two reels out, so a derived module that wants them has to call this itself,
// with the result of Layout for the same area.
template <int32_t P, int32_t R, int32_t S>
void AbstractGridModule<P, R, S>::PlaceKeySelectors (const FaceLayout& layout, const MouseState& mouse, RenderLoop& loop)
{
    PlaceSlotMachineSelector (pitchSelector, &loop, layout.PitchReel(), pitchReelTexture, mouse, GetStyle(), -1);
    PlaceSlotMachineSelector (modeSelector, &loop, layout.ModeReel(), modeReelTexture, mouse, GetStyle(), -1);
}

template <int32_t P, int32_t R, int32_t S>
std::string AbstractGridModule<P, R, S>::PitchSelector::ItemText (int32_t item)
{
    return item >= 0 && item < 12 ? pitchNames[item] : "";
}

template <int32_t P, int32_t R, int32_t S>
std::string AbstractGridModule<P, R, S>::ModeSelector::ItemText (int32_t item)
{
    // Falls back to the first name, as SetMode falls back to 0.
    return item >= 0 && item < 4 ? modeNames[item] : modeNames[0];
}

// The member bodies live in this source file, so a grid size can be used elsewhere only if it is
// instantiated here. A new size needs a line here and its extern twin in the header.
template class AbstractGridModule<4, 15, 16>;
template class AbstractGridModule<4, 5, 16>;

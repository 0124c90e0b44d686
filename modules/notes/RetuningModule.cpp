/*
 * Retunes notes to an equal-step scale whose degrees can be shifted or switched off one by one. On
 * the note path, ProcessNotes hands the frame to RekeyedVoices, which calls back through the
 * KeyMap overrides to learn each note's new key, its pitch and whether it plays. Each degree is
 * one module parameter: its value holds the shift and its source's floor field holds the on/off
 * flag. The panel writes these while the note path reads them, so the flag, the scale size and the
 * key centre go through relaxed atomics. When a Scala tuning is loaded, the note, save and lower
 * panel paths branch to the microtonal module instead.
 */
#include "modules/notes/RetuningModule.h"

#include "rack_api/ModuleAPI.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Sprite.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/SpritePlacement.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace
{
    constexpr int32_t browseResourceCommand = 8;
    const char* const pitchClassNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // An opaque grey from a style level.
    uint32_t GreyOfLevel (float level)
    {
        return Grey ((uint32_t) std::lround (255.0f * std::clamp (level, 0.0f, 1.0f)));
    }

    float EnabledField (ModulationSource& source)
    {
        // The floor field is a plain float, so atomic_ref makes this read and the matching store
        // atomic; reach the flag through these two helpers.
        return std::atomic_ref<float> (source.floor).load (std::memory_order_relaxed);
    }

    void SetEnabledField (ModulationSource& source, bool enabled)
    {
        std::atomic_ref<float> (source.floor).store (enabled ? 1.0f : 0.0f, std::memory_order_relaxed);
    }
}

RetuningModule::RetuningModule (ModuleAPI& moduleApi, const LoadData& saved)
    : SkelmorModule (moduleApi), microtonal (moduleApi)
{
    importButton = api->CreateButtonTexture ("IMPORT .SCL/.KBM", 0);
    for (auto& texture : selectorTextures)
        texture = api->CreateTexture (1);
    for (int32_t i = 0; i < degreeCount; ++i)
    {
        // The degrees are set to enabled and centred before the saved state is read, because
        // LoadState returns early on an empty state and leaves them as they are.
        ResetDegree (i, true);
        DrawParameter (i, parameterTextures[i], false);
    }
    LoadSavedState (saved);
}

void RetuningModule::ResetDegree (int32_t degree, bool enabled)
{
    if (sources == nullptr)
        return;
    // Assigning a new source replaces the whole struct, floor included, so the enabled flag has to
    // be written afterwards.
    sources[degree] = ScalarSource (0.5f);
    SetEnabledField (sources[degree], enabled);
    api->SetParameterState (0, degree, 3);
}

void RetuningModule::SetNotesInScale (int32_t count)
{
    notesInScale.store (std::clamp (count, 6, 18), std::memory_order_relaxed);
    // A degree's shift is measured in steps of the scale, so old values would mean other intervals
    // under a new count.
    for (int32_t i = 0; i < degreeCount; ++i)
    {
        ResetDegree (i, true);
        DrawParameter (i, parameterTextures[i], false);
    }
}

void RetuningModule::SetKeyCenter (int32_t key)
{
    keyCenter.store (std::clamp (key, 28, 92), std::memory_order_relaxed);
    // With twelve degrees the knobs show note names counted from the key centre, so moving it
    // makes the labels stale.
    RedrawDegrees();
}

void RetuningModule::RedrawDegrees()
{
    for (int32_t i = 0; i < degreeCount; ++i)
        DrawParameter (i, parameterTextures[i], false);
}

bool RetuningModule::DegreeEnabled (int32_t degree) const
{
    return sources != nullptr && degree >= 0 && degree < degreeCount && EnabledField (sources[degree]) != 0.0f;
}

float RetuningModule::DegreeValue (int32_t degree)
{
    // The value is evaluated at the song position, so a modulated degree can move while a note
    // sounds. The fallback of 0.5 means no shift.
    return sources != nullptr ? EvaluateModulationSource (&sources[degree], api->GetSongPosition()) : 0.5f;
}

// Mixed precision on purpose: the whole steps in single precision, the degree's place in double.
float RetuningModule::KeyPosition (int32_t key)
{
    const int32_t n = NotesInScale();
    const int32_t k = KeyCenter();
    // Floor, not integer division, keeps keys below the centre in the right octave. With centre 40
    // and 7 degrees, key 39 gives a = -1 and g = 6, while truncation would give a = 0 and the
    // invalid degree -1.
    const int32_t a = (int32_t) std::floor ((double) (key - k) / n);
    const int32_t g = key - k - a * n;
    const float whole = (float) k + (float) a * scaleRange;
    // A value of 0.5 leaves the degree at its even place; 0 and 1 move it one step down or up.
    // With centre 40 and 7 unshifted degrees, key 48 has a = 1 and g = 1, so it lands on 52 + 12 /
    // 7 = 53.71.
    const double place = (double) scaleRange * g / n + ((double) DegreeValue (g) - 0.5) * 2.0 * scaleRange / n;
    return (float) (whole + place);
}

float RetuningModule::MapPitch (float pitch)
{
    const auto n = (int32_t) pitch;
    // w is the weight of the lower key. A pitch of 48.25 takes 0.75 of key 48's place and 0.25 of
    // key 49's, so a bend glides evenly between two degrees, however far apart they are.
    const float w = (float) (n + 1) - pitch;
    return w * KeyPosition (n) + (1.0f - w) * KeyPosition (n + 1);
}

int32_t RetuningModule::DegreeOf (float pitch) const
{
    const int32_t n = NotesInScale();
    // Adding a multiple of n leaves the remainder unchanged and lifts pitches below the centre
    // above zero. With centre 40 and 7 degrees, pitch 39 gives -1 + 693 = 692, which is degree 6.
    const auto steps = (int64_t) std::floor (pitch - (float) KeyCenter() + 0.5f) + 99 * (int64_t) n;
    return (int32_t) (((steps % n) + n) % n);
}

int32_t RetuningModule::RetunedKey (const SkelmorFrame::Voice& input)
{
    // Built from the struck key without its bend, so bending does not change the result and
    // restart the note, but a changed tuning can. A place of 53.71 becomes key 54.
    return (int32_t) std::floor (MapPitch ((float) input.key) + 0.5f);
}

bool RetuningModule::Plays (const SkelmorFrame::Voice& input)
{
    // Unlike RetunedKey this reads the bent pitch, so a note bent onto a switched-off degree is
    // silenced.
    return DegreeEnabled (DegreeOf (input.NewestPitch()));
}

SkelmorFrame* RetuningModule::ProcessNotes (SkelmorFrame* in)
{
    if (ScalaMode())
        return microtonal.ProcessNotes (in);
    auto* out = voices.Process (in, *this);
    // The flags are rebuilt on each call from the input, not the output, so a key played on a
    // switched-off degree lights its knob too.
    for (auto& flag : playedDegrees)
        flag.store (false, std::memory_order_relaxed);
    if (in != nullptr)
    {
        for (int32_t i = 0; i < std::clamp (in->count, 0, SkelmorFrame::voiceCapacity); ++i)
            playedDegrees[DegreeOf ((float) in->voices[i].key)].store (true, std::memory_order_relaxed);
    }
    return out;
}

bool RetuningModule::SaveSettings (ByteBuffer& writer)
{
    if (ScalaMode())
        return microtonal.SaveSettings (writer);
    AppendIntLine (writer, "notesInScale : ", NotesInScale(), true);
    AppendIntLine (writer, "keyCenter : ", KeyCenter(), true);
    // Switched-off degrees are marked by leaving them out; LoadState relies on this.
    for (int32_t i = 0; i < NotesInScale(); ++i)
        if (DegreeEnabled (i))
            WriteModuleParameter (*this, writer, "pc" + std::to_string (i), i);
    return true;
}

bool RetuningModule::LoadState (const LoadData& state)
{
    const auto* node = state.state;
    if (node == nullptr)
        return true;
    // Either child marks a saved Scala tuning, whose state has a different layout, so the degree
    // settings below are not read.
    if (node->FindChild ("file") != nullptr || node->FindChild ("cents 1") != nullptr)
        return microtonal.LoadState (state);
    if (node->childCount == 0)
        return true;
    // Counts outside the selectors' ranges would divide by zero or run past the twenty degrees.
    notesInScale.store (std::clamp (ReadIntSetting (node, "notesInScale", 12), 6, 18), std::memory_order_relaxed);
    keyCenter.store (std::clamp (ReadIntSetting (node, "keyCenter", 40), 28, 92), std::memory_order_relaxed);
    for (int32_t j = 0; j < NotesInScale(); ++j)
    {
        // Each degree starts switched off and is enabled only if its entry exists and can be read,
        // the counterpart of SaveSettings leaving out the disabled ones.
        ResetDegree (j, false);
        const auto name = "pc" + std::to_string (j);
        if (const auto* saved = node->FindChild (name.c_str()); saved != nullptr && sources != nullptr)
            if (ReadModuleParameter (*this, *saved, j, ScalarSource (0.5f)))
                SetEnabledField (sources[j], true);
    }
    RedrawDegrees();
    return true;
}

std::string RetuningModule::RootSelector::ItemText (int32_t item)
{
    // Item 0 is key 28, shown as "E 1", and item 2 is key 30, shown as "F#1". The space after
    // one-letter names keeps the labels the same length.
    const int32_t key = item + 28;
    const std::string name = pitchClassNames[key % 12];
    return name + (name.size() == 1 ? " " : "") + std::to_string (key / 12 - 1);
}

void RetuningModule::RootSelector::DoAction (int32_t item)
{
    module.SetKeyCenter (item + 28);
}

void RetuningModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    // Redrawing the header ends a drag in progress.
    grabbedDegree = -1;
    if (bodyTexture == nullptr)
        return;
    const Style* style = GetStyle();
    const float panel = style != nullptr ? style->backgroundLevel : 0.2f;
    bodyTexture->DrawEllipseIn (GreyOfLevel (panel - 0.05f), 0.07f, 0.08f, 0.86f, 0.80f, 0.0f);
    for (int k = 0; k < 12; ++k)
    {
        // Twelve spokes, 30 degrees apart, run from the rim to the centre; 0.43 and 0.40 are half
        // the ellipse's width and height.
        const double angle = k * std::numbers::pi / 6.0;
        bodyTexture->DrawLineIn (GreyOfLevel (panel - 0.025f), (float) (0.5 + 0.43 * std::cos (angle)),
                                 (float) (0.48 + 0.40 * std::sin (angle)), 0.5f, 0.48f, 0.01f);
    }
}

void RetuningModule::DrawParameter (int32_t index, Texture* texture, bool)
{
    if (texture == nullptr || sources == nullptr || index < 0 || index >= degreeCount)
        return;
    const Style* style = GetStyle();
    const float panel = style != nullptr ? style->backgroundLevel : 0.2f;
    const float text = style != nullptr ? style->textLevel : 0.85f;
    texture->Clear();
    texture->DrawEllipseIn (GreyOfLevel (panel - 0.05f), 0.1f, 0.1f, 0.8f, 0.8f, 0.0f);
    // A degree driven by another kind of source has no single value to print, so it shows only its
    // disc.
    if (sources[index].kind != ModulationSource::Scalar)
        return;
    std::string label;
    const int32_t n = NotesInScale();
    if (! DegreeEnabled (index))
        label = "x";
    else if (n == 12)
        label = pitchClassNames[(KeyCenter() + index) % 12];
    else
    {
        const double v = DegreeValue (index);
        // Cents above the key centre, shift included. With 7 degrees, degree 1 reads 171 at value
        // 0.5 and 257 at value 0.75, half a step higher.
        const double cents = 100.0 * ((v - 0.5) * 2.0 * scaleRange / n + scaleRange * (index % n) / n);
        label = std::to_string ((long long) std::floor (cents + 0.5));
    }
    texture->DrawTextIn (label.c_str(), GreyOfLevel (text), 0.0f, 0.2f, 1.0f, 0.6f);
}

// Turns a pointer offset from the circle's centre into a degree's value and on/off flag. The
// caller must have checked that sources is not null.
void RetuningModule::DragDegree (int32_t degree, float dx, float dy)
{
    const int32_t n = NotesInScale();
    const double r = scaleRange;
    // The quarter turn puts zero at the top, with angles growing clockwise because y points down.
    // One full turn equals scaleRange, so a pointer straight to the right gives w = 3.
    const double phi = std::atan2 ((double) dy, (double) dx) + std::numbers::pi / 2.0;
    double w = phi / (2.0 * std::numbers::pi) * r;
    const double nominal = r * degree / n;
    // The same angle can mean w, w + 12 or w - 12, and the one nearest the degree's even place is
    // used. For degree 11 of 12, a pointer just left of the top gives w = -0.5, which becomes
    // 11.5: half a step up, value 0.75.
    if (std::abs (w + r - nominal) < std::abs (w - nominal))
        w += r;
    if (std::abs (w - r - nominal) < std::abs (w - nominal))
        w -= r;
    const double steps = (w - nominal) / (r / n);
    const float value = steps < -1.0 ? 0.0f : (float) (0.5 + 0.5 * std::min (steps, 1.0));
    api->ResetParameter (0, degree);
    sources[degree] = ScalarSource (value);
    // Pulling the knob to within about 0.32 of the centre, the square root of 0.1, switches the
    // degree off; moving it back out switches it on.
    SetEnabledField (sources[degree], dx * dx + dy * dy >= 0.1f);
    DrawParameter (degree, parameterTextures[degree], true);
}

void RetuningModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite button;
    SubSprite (button, area, 0.62f, 0.13f, 0.36f, 0.08f);
    if (importButton != nullptr)
        PlaceButton (loop, button, importButton, MouseInside (mouse, button));
    // Handled before the Scala branch, so another tuning can be imported while one is already in
    // use.
    if (mouse.clicked != 0 && mouse.mouseTaken == 0 && MouseInside (mouse, button))
        api->PostInterfaceCommand (api->GetHostId(), browseResourceCommand, "*.scl,*.kbm");

    if (ScalaMode())
    {
        microtonal.Render (area, mouse, loop);
        return;
    }

    Sprite root, count;
    SubSprite (root, area, 0.40f, 0.13f, 0.20f, 0.08f);
    SubSprite (count, area, 0.02f, 0.13f, 0.20f, 0.08f);
    PlaceSlotMachineSelector (rootSelector, &loop, root, selectorTextures[0], mouse, GetStyle(), -1);
    PlaceSlotMachineSelector (notesSelector, &loop, count, selectorTextures[1], mouse, GetStyle(), -1);

    Sprite circle;
    SubSprite (circle, area, 0.07f, 0.28f, 0.86f, 0.62f);
    const int32_t n = NotesInScale();
    const float r = scaleRange;
    if (mouse.buttonDown == 0)
        grabbedDegree = -1;
    for (int32_t i = 0; i < n; ++i)
    {
        const auto knobAt = [&]
        {
            const float v = DegreeValue (i);
            // The inverse of DragDegree's angle: scaleRange cancels out, leaving i / n of a turn
            // plus the shift. Radius 0.5 puts an enabled knob on the rim and 0.1 gathers disabled
            // ones near the middle.
            const double theta = 2.0 * std::numbers::pi * (r * i / n + (v - 0.5) * 2.0 * r / n) / r;
            const double radius = DegreeEnabled (i) ? 0.5 : 0.1;
            Sprite knob = circle;
            knob.w = 0.15f * circle.w;
            knob.h = 0.15f * circle.h;
            knob.x = circle.x + (float) (0.5 + radius * std::sin (theta)) * circle.w - 0.5f * knob.w;
            knob.y = circle.y + (float) (0.5 - radius * std::cos (theta)) * circle.h - 0.5f * knob.h;
            return knob;
        };
        if ((float) mouse.heldFrames >= std::max (2.0f, std::floor (loop.framesPerSecond)))
            api->ResetParameter (0, i);
        Sprite knob = knobAt();
        // Knobs near the middle can overlap; a later degree under the pointer overwrites an
        // earlier one and keeps the grab.
        if (mouse.pressed != 0 && MouseInside (mouse, knob))
            grabbedDegree = i;
        if (i == grabbedDegree && mouse.dragging != 0 && mouse.rightButton == 0 && sources != nullptr)
        {
            const float mx = ((float) (mouse.x + mouse.dragDistanceX) - circle.x) / circle.w;
            const float my = ((float) (mouse.y + mouse.dragDistanceY) - circle.y) / circle.h;
            DragDegree (i, mx - 0.5f, my - 0.5f);
            // The drag changed the value and perhaps the flag, so the knob is placed again to be
            // drawn at its new position in this frame.
            knob = knobAt();
        }
        const bool lit = i == grabbedDegree || playedDegrees[i].load (std::memory_order_relaxed)
                         || MouseInside (mouse, knob);
        PlaceTexture (loop, knob, parameterTextures[i], lit ? 1.0f : 0.0f);
        RegisterParameterArea (*this, 0, i, knob);
    }
}

RetuningProcessor::RetuningProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : BeforeInstrumentProcessor (motherApi, "Retuning", hostId)
{
    module = new RetuningModule (moduleApi, state);
}

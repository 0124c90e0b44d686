/*
 * Draws the module's panel once per panel frame and turns mouse clicks into host and launcher
 * actions. DrawPanel first does the frame's upkeep (script reload, browser commands, status text),
 * then shows a page button, an allow button or the script's own face. The face arrives as commands
 * in renderRing, which DrawCommands replays into textures and sprite layers. Mouse position,
 * clicks, panel proportions and the request for a new frame go back the other way through values
 * that are stored atomically.
 */
#include "modules/scripting/LuaModule.h"

#include "modules/framework/PanelWidgets.h"
#include "rack_api/RackLayoutNode.h"
#include "rack_api/SlotInfo.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/HoverLight.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/scripting/ScriptAllowList.h"
#include "modules/scripting/SourceTime.h"
#include "ui/render/SecretTexture.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr uint32_t grey128 = 0xff808080;
    constexpr uint32_t grey179 = 0xffb3b3b3;

    std::vector<Sprite>& CurrentLayer (RenderLoop& loop)
    {
        // A currentLayer other than 1 falls back to layer 0, so the index stays within the first
        // two layers.
        return loop.layers[loop.currentLayer == 1 ? 1 : 0];
    }

    // A panel length: a fraction of the panel's side when positive, screen units when negative.
    float PanelLength (float fraction, float side)
    {
        // With a side of 400, 0.25 gives 100 and -30 gives 30 whatever the side. Zero and NaN fail
        // both comparisons and give 0.
        return fraction > 0.0f ? fraction * side : (fraction < 0.0f ? -fraction : 0.0f);
    }

    // Cuts off the fraction, then clamps: 60.9 gives 60, 300 gives 255 and -5 gives 0. NaN and
    // infinity have no integer value to convert to, so they give 0.
    uint8_t NoteByte (float value)
    {
        return std::isfinite (value) ? (uint8_t) std::clamp ((int32_t) value, 0, 255) : 0;
    }
}

std::string LuaModule::StatusTextOf (const std::string& errorText)
{
    // The prelude runs as a chunk of its own, so the lines of the chunk named "line" are the script's own lines.
    static constexpr std::string_view marker = "line\"]:";
    const size_t at = errorText.find (marker);
    if (at == std::string::npos)
        return errorText;
    const size_t digits = at + marker.size();
    size_t end = digits;
    int64_t line = 0;
    while (end < errorText.size() && end - digits < 9 && errorText[end] >= '0' && errorText[end] <= '9')
        line = line * 10 + (errorText[end++] - '0');
    if (line < 1)
        return errorText;
    return "Error: Lua line " + std::to_string (line) + errorText.substr (end);
}

PanelSize LuaModule::GetPanelSize (int32_t, int32_t)
{
    // A module with a page needs room for buttons alone and gets half the width of one that draws
    // a script face.
    PanelSize size;
    size.width = GetHtmlPath().empty() ? 4.0f : 2.0f;
    size.colour = 0xff000000;
    return size;
}

void LuaModule::DrawHeader (const std::string& newTitle)
{
    WebSocketModule::DrawHeader (newTitle);
    if (appOrMaximiseTexture == nullptr || codeTexture == nullptr)
        return;
    // These textures are drawn over again at each header redraw, so the old title's or mode's
    // picture has to be cleared first. With a page, codeTexture stays blank.
    appOrMaximiseTexture->Clear();
    codeTexture->Clear();
    if (allowTexture != nullptr)
    {
        allowTexture->Clear();
        allowTexture->DrawButton ("Allow script", false, GetStyle(), 1, 0);
    }
    if (! GetHtmlPath().empty())
    {
        appOrMaximiseTexture->DrawButton ("Show App", false, GetStyle(), 1, 0);
        return;
    }
    // Two strokes each form a corner, at opposite ends of the square, as the maximise sign.
    appOrMaximiseTexture->SetColour (grey128);
    appOrMaximiseTexture->DrawLine (0.1f, 0.4f, 0.1f, 0.1f, 0.1f);
    appOrMaximiseTexture->DrawLine (0.1f, 0.1f, 0.4f, 0.1f, 0.1f);
    appOrMaximiseTexture->DrawLine (0.6f, 0.9f, 0.9f, 0.9f, 0.1f);
    appOrMaximiseTexture->DrawLine (0.9f, 0.9f, 0.9f, 0.6f, 0.1f);
    codeTexture->DrawTextIn ("Code", grey179, 0.0f, 0.0f, 1.0f, 1.0f);
}

void LuaModule::CheckScriptFile (int64_t frame)
{
    if (frame < lastScriptCheck + scriptCheckInterval)
        return;
    lastScriptCheck = frame + 1;
    if (scriptPath.empty())
        return;
    if (const int64_t time = SourceModificationTime (scriptPath); time > scriptTime)
    {
        // Stored before the command is posted, so that the same edit does not ask for a second
        // reload at the next check. A file time that is equal or older asks for nothing.
        scriptTime = time;
        // This module alone is built again, with the edited script; the rest of the rack keeps what the user did.
        api->PostInterfaceCommand (api->GetHostId(), InterfaceCommandKind::reloadModule, {});
    }
}

void LuaModule::OpenBrowserForCommands (RenderLoop& loop)
{
    // Empties the queue and keeps the newest command, so several waiting commands open the browser
    // once. An empty newest command opens nothing, even when earlier ones had text.
    std::string last;
    bool any = false;
    for (std::string text; PopCommand (text);)
    {
        last = std::move (text);
        any = true;
    }
    if (! any || last.empty())
        return;
    const RackLayoutNode* layout = api->GetRackLayout();
    const SlotInfo* ownSlot = api->GetSlotInfo (api->GetHostId());
    if (layout == nullptr || ownSlot == nullptr)
        return;
    // The browser wants the index of the chain, which is found by comparing addresses. A parent
    // that is not a direct child of the layout matches no index and opens nothing.
    const RackLayoutNode* chain = layout->FindParentOf (ownSlot->hostId.load());
    for (size_t c = 0; chain != nullptr && c < layout->children.size(); ++c)
        if (&layout->children[c] == chain)
            launcher->OpenModuleBrowser (*api, loop, (int32_t) c);
}

// Draws the button and tests it in one call, so it must run on each frame in which the button
// should be seen. A click counts only while nothing else has taken the mouse.
bool LuaModule::ButtonClicked (const Sprite& button, Texture* texture, const MouseState& mouse, RenderLoop& loop)
{
    const bool inside = MouseInside (mouse, button);
    PlaceButton (loop, button, texture, inside);
    return inside && mouse.mouseTaken == 0 && mouse.clicked >= 1;
}

void LuaModule::DrawAllowance (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    Sprite button;
    SubSprite (button, area, 0.3f, 0.45f, 0.4f, 0.1f);
    if (! ButtonClicked (button, allowTexture, mouse, loop))
        return;
    // A script that came with the patch is allowed by its text, one from disk by its path. The
    // allowance is recorded before the reload is posted, and pendingScript is cleared only after
    // its text has been used.
    if (pendingFromPatch)
        ScriptAllowList::AllowText (pendingScript);
    else
        ScriptAllowList::AllowPath (currentPath.toStdString());
    pendingScript.clear();
    api->PostInterfaceCommand (api->GetHostId(), InterfaceCommandKind::reloadModule, {});
}

void LuaModule::DrawScriptTexture (const LuaSprite& command, const Sprite& area, const MouseState& mouse,
                                   RenderLoop& loop)
{
    const int32_t t = command.texture;
    Sprite rect { area.x + command.xx * area.w, area.y + command.yy * area.h, PanelLength (command.ww, area.w),
                  PanelLength (command.hh, area.h) };
    // Only slots from 1 to parameterSlots - 1 can stand for a parameter; texture 0 and the higher
    // ones are plain script textures. Kind -2 is a selector, kind -1 a knob.
    const int32_t kind = t != 0 && t < parameterSlots ? textureKinds[(size_t) t] : 0;
    if (kind == -2)
    {
        if (CustomSelector* selector = selectors[(size_t) t].get())
            PlaceSlotMachineSelector (*selector, &loop, rect, parameterTextures[t], mouse, GetStyle(), -1);
        return;
    }
    if (kind == -1)
    {
        // Squared before the mouse handling and the registration, so that the knob reacts exactly
        // where it is drawn.
        rect = FitSquare (rect);
        float indicator = 0.0f;
        if (! api->EvaluateParameterForNote (0, t, loudestNote, false, indicator) || ! std::isfinite (indicator))
            indicator = 0.0f;
        HandleKnobMouse (*this, rect, t, mouse);
        RegisterParameterArea (*this, 0, t, rect);
        rect.meter = indicator;
        QueueTextured (loop, rect, parameterTextures[t]);
        return;
    }
    // Measured on the screen, so that a size in screen units is not taken for one that ends left of the panel.
    if (rect.x >= area.x + area.w || rect.x + rect.w < area.x || rect.y >= area.y + area.h || rect.y + rect.h < area.y)
        return;
    Texture* texture = textures[(size_t) t];
    texture->SetSize (rect.w, rect.h);
    rect.texture = texture;
    rect.colour = loop.currentColour;
    if (textureShaders[(size_t) t] > 0)
    {
        // 255 picks the loudest note, a value below 8 that string's note, and others send a colour
        // of 0. Age 300, pitch 60, pressure 0.5 and brightness 0.5 become the bytes 44, 60, 1 and
        // 100, lowest first, which is 0x64013c2c.
        const SkelmorFrame::Voice* note = command.shaderString == 255 ? &loudestNote
                                          : command.shaderString < 8 ? &stringNotes[command.shaderString]
                                                                     : nullptr;
        // The shader reads the note from the sprite's colour bytes.
        rect.colour = note == nullptr ? 0
                                      : (uint32_t) (note->age & 0xff) | (uint32_t) NoteByte (note->NewestPitch()) << 8
                                            | (uint32_t) NoteByte (std::max (note->NewestPressure(), 1.0f)) << 16
                                            | (uint32_t) NoteByte (note->NewestBrightness() * 200.0f) << 24;
    }
    rect.meter = (float) command.meter;
    // A positive aspect is the ratio itself, a negative one its inverse: 2 gives 2.0 and -4 gives
    // 0.25. Zero leaves the rectangle as it is.
    if (command.aspect != 0)
        rect = FitAspect (rect, command.aspect > 0 ? (float) command.aspect : 1.0f / (float) -command.aspect);
    CurrentLayer (loop).push_back (rect);
}

void LuaModule::DrawCommands (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    // When the script draws faster than the panel, the oldest commands are dropped to bound the
    // work of one frame.
    while (renderRing.Size() > maxWaitingCommands)
        renderRing.Pop();
    const auto stamp = (uint8_t) (timeCounter.load() & 0xff);
    for (;;)
    {
        RenderCommand command;
        if (commandHeld)
        {
            // The held command left the ring earlier than what is still in it, so it goes first to
            // keep the drawing order.
            command = heldCommand;
            commandHeld = false;
        }
        else if (! PopRenderCommand (command))
            break;
        // A frame stamped with the current block may still be on its way: it waits for the next panel frame.
        if (command.sprite.time == stamp)
        {
            // It has already been popped and cannot go back to the ring's front, so it is kept
            // aside. It passes once timeCounter has moved on.
            heldCommand = command;
            commandHeld = true;
            break;
        }
        const LuaSprite& sprite = command.sprite;
        Texture* texture = textures[sprite.texture];
        // Kind 100 only sets a colour and needs no texture. The other kinds use the pointer
        // unchecked below, so this test has to come first.
        if (sprite.kind != 100 && texture == nullptr)
            continue;
        switch (sprite.kind)
        {
            case 100: currentColour = ColourOf (sprite); break;
            case 102: texture->DrawRectangleIn (currentColour, sprite.xx, sprite.yy, sprite.ww, sprite.hh, 0); break;
            case 106: texture->DrawTextIn (command.text.data(), currentColour, sprite.xx, sprite.yy, sprite.ww, sprite.hh); break;
            case 1: DrawScriptTexture (sprite, area, mouse, loop); break;
            default: break;
        }
    }
}

void LuaModule::DrawHeaderButtons (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    const float s = 0.05f * area.h;
    Sprite maximise { area.x + area.w - s, area.y, s, s };
    // On a panel no wider than the button, the button shrinks to the panel's width and is centred
    // in the same strip. At 20 wide and 1000 high, s is 50, so a square of 20 sits 15 below the
    // top.
    if (s > 0.0f && area.w / s <= 1.0f)
        maximise = { area.x, area.y + (s - area.w) / 2, area.w, area.w };
    Sprite code = maximise;
    code.y += maximise.h;
    if (ButtonClicked (maximise, appOrMaximiseTexture, mouse, loop))
    {
        CurrentPatch patch;
        api->ReadCurrentPatch (patch);
        // Works as a toggle: if some module is shown large, a click returns to the rack, even when
        // that module is another one.
        api->SetShownHostId (patch.shownHostId != 0 ? 0 : api->GetHostId());
        launcher->CloseAllViews (loop);
    }
    if (ButtonClicked (code, codeTexture, mouse, loop))
    {
        const juce::File file (currentPath);
        if (currentPath.endsWithIgnoreCase (".lua"))
            launcher->OpenFile (file);
        else if (archive != nullptr)
            launcher->RevealFile (file);
    }
}

void LuaModule::DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    FileBasedSkelmorModule::Render (area, mouse, loop);
    const int64_t frame = frameCounter++;
    // Holds width divided by height, not a width; a panel of almost no height gives 0 instead of a
    // division by zero.
    windowWidth.store (std::abs (area.h) < 0.001f ? 0.0f : area.w / area.h);
    CheckScriptFile (frame);
    OpenBrowserForCommands (loop);

    // An error goes before a message, and ReadLastMessage is not called while there is one.
    if (const std::string error = GetErrorText(); ! error.empty())
        api->SetStatusText (StatusTextOf (error), true);
    else if (const std::string message = ReadLastMessage(); ! message.empty())
        api->SetStatusText (message, true);

    if (! GetHtmlPath().empty())
    {
        if (ButtonClicked ({ area.x, area.y + 0.11f * area.h, area.w, 0.11f * area.h }, appOrMaximiseTexture, mouse, loop))
            launcher->OpenUrl (GetPageAddress());
        if (AwaitsAllowance())
            DrawAllowance (area, mouse, loop);
        return;
    }
    if (AwaitsAllowance())
    {
        DrawAllowance (area, mouse, loop);
        return;
    }
    // The early returns above and here also skip renderRequest, so no new frame is asked of the
    // script while its face is not shown.
    if (HasError())
        return;

    const float x = (float) (mouse.x + mouse.dragDistanceX);
    const float y = (float) (mouse.y + mouse.dragDistanceY);
    // Fractions of the panel: with area.x 100 and area.w 400, x 300 gives 0.5. They are not
    // clamped, so a mouse outside gives values below 0 or above 1.
    mouseX.store (area.w != 0.0f ? (x - area.x) / area.w : 0.0f);
    mouseY.store (area.h != 0.0f ? (y - area.y) / area.h : 0.0f);
    // A click waits for the script's next frame, which takes it.
    if (mouse.clicked > 0)
        clicks.store (mouse.clicked);

    shaderValues = { (float) loudestNote.age / 200.0f, loudestNote.NewestPitch(),
                     std::max (loudestNote.NewestPressure(), 1.0f), loudestNote.NewestBrightness() };

    // LiftClip has to follow with the same area, after the script's sprites and the header
    // buttons; the waiting text is placed outside the clip.
    PushClip (loop, area);
    DrawCommands (area, mouse, loop);
    DrawHeaderButtons (area, mouse, loop);
    LiftClip (loop, area);
    renderRequest.store (true);
    // The script draws from inside the audio blocks: without them the face would show its title alone.
    const bool audio = waiting.AudioArrives (processedBlocks.load (std::memory_order_relaxed));
    // A missing script is reported before missing audio, since audio alone would not bring a face.
    // With both present the text is empty.
    waiting.Place (loop, { area.x + 0.05f * area.w, area.y + 0.45f * area.h, 0.9f * area.w, 0.1f * area.h },
                   GetScriptPath().empty() ? "No script: pick a Lua script in the module browser"
                   : ! audio               ? "Waiting for audio: the script draws its face while audio runs"
                                           : "");
}

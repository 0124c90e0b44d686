/*
 * Gives widget tests a module whose parameters are real source objects, while calls that would
 * reach the host are recorded instead of carried out. Mouse input comes as ready-made single
 * frames, which a test strings together in the order of a real gesture.
 */
#pragma once

#include "modules/framework/SkelmorModule.h"
#include "tests/framework/FrameworkFakes.h"
#include "ui/views/MouseState.h"

#include <array>
#include <map>
#include <utility>
#include <vector>

// A module API whose hosts own real source sets, recording hover, reset and status calls.
class WidgetAPI : public FakeModuleAPI
{
public:
    // Host 0 is mapped to ownHost. A host not seen before gets 100 default sources on first use,
    // and the pointer stays valid because std::map does not move its elements.
    ModulationSource* GetParameterSources (int host) override { return sets[host == 0 ? ownHost : host].data(); }
    PluginHostID GetHostId() override { return ownHost; }
    void SetHoveredParameter (int host, int parameter) override { hovered.push_back ({ host, parameter }); }
    void SetHoveredOwnParameter (int parameter) override { hovered.push_back ({ ownHost, parameter }); }
    // Records the host as passed, 0 included, and leaves the value alone.
    void ResetParameter (int host, int parameter) override { resets.push_back ({ host, parameter }); }
    int32_t GetParameterState (int host, int parameter) override { return host * 1000 + parameter; }
    void SetStatusText (const std::string& text, bool) override { status = text; }
    void Log (const std::string& text, bool) override { log.push_back (text); }

    int ownHost = 5;
    std::map<int, std::array<ModulationSource, 100>> sets;
    std::vector<std::pair<int, int>> hovered;
    std::vector<std::pair<int, int>> resets;
    std::string status;
};

class WidgetModule : public SkelmorModule
{
public:
    explicit WidgetModule (WidgetAPI& api) : SkelmorModule (api) {}
    PanelSize GetPanelSize (int32_t, int32_t) override
    {
        PanelSize size;
        size.width = panelWidth;
        return size;
    }
    // Tests change this to see how a widget reacts to the panel's width.
    float panelWidth = 2.0f;
};

// Frames of one mouse gesture, with the flags a real frame sequence carries.
struct Gesture
{
    static MouseState Press (int x, int y)
    {
        MouseState m;
        m.x = x;
        m.y = y;
        m.buttonDown = 1;
        m.pressed = 1;
        m.heldFrames = 1;
        return m;
    }

    // x and y stay at the press point while dx and dy carry the total travel since then; frameDy
    // is the movement of this one frame. pressed stays unset, so the press has to be sent as a
    // frame of its own.
    static MouseState Drag (int x, int y, int dx, int dy, int frameDy = 0)
    {
        MouseState m;
        m.x = x;
        m.y = y;
        m.buttonDown = 1;
        m.dragging = 1;
        m.dragDistanceX = dx;
        m.dragDistanceY = dy;
        m.dragDeltaY = frameDy;
        return m;
    }

    // Leaves buttonDown unset: a click is reported once the button is up again.
    static MouseState Click (int x, int y)
    {
        MouseState m;
        m.x = x;
        m.y = y;
        m.clicked = 1;
        return m;
    }
};

inline Sprite Rect (float x, float y, float w, float h)
{
    Sprite s;
    s.x = x;
    s.y = y;
    s.w = w;
    s.h = h;
    return s;
}

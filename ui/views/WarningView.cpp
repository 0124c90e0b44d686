#include "ui/views/WarningView.h"

#include "rack_api/ModuleAPI.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/SpritePlacement.h"

#include <algorithm>

namespace
{
    constexpr uint32_t textGrey = 0xffccccccu;
    constexpr uint32_t backdropGrey = 0xee111111u;

    Texture* NewTexture (View& view)
    {
        return view.Api() != nullptr ? view.Api()->CreateTexture (1) : nullptr;
    }

    void Fill (Texture* texture, uint32_t colour)
    {
        if (texture == nullptr)
            return;
        texture->SetColour (colour);
        texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }

    std::vector<std::string> Lines (const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        for (;;)
        {
            const size_t end = text.find ('\n', start);
            lines.push_back (text.substr (start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                return lines;
            start = end + 1;
        }
    }
}

WarningView::WarningView (ModuleAPI& api, RenderComponent& component, const std::string& text)
    : View (api, component, 1), message (text)
{
    backdrop = NewTexture (*this);
    thirdText = NewTexture (*this);
    secondText = NewTexture (*this);
    messageText = NewTexture (*this);
    button = Api() != nullptr ? Api()->CreateButtonTexture ("OK", 0) : nullptr;
    Fill (backdrop, backdropGrey);
    SetMessage (message, {}, {});
}

WarningView::~WarningView() = default;

void WarningView::SetMessage (const std::string& text, const std::string& second, const std::string& third)
{
    if (messageText != nullptr)
    {
        messageText->Clear();
        if (! text.empty())
        {
            const auto lines = Lines (text);
            Fill (messageText, Grey (26));
            messageText->SetColour (textGrey);
            if (lines.size() == 1)
                messageText->DrawText (text.c_str(), 4, 1, 0.0f, 0.0f, 1.0f, 1.0f);
            else
            {
                const auto n = std::min<size_t> (lines.size(), 5);
                for (size_t i = 0; i < n; ++i)
                    messageText->DrawTextLeft (lines[i].c_str(), 1, 3, 0.0f, static_cast<float> (i) / n, 1.0f,
                                               1.0f / static_cast<float> (n));
            }
        }
    }
    const auto drawOne = [] (Texture* texture, const std::string& line)
    {
        if (texture == nullptr || line.empty())
            return;
        texture->Clear();
        texture->SetColour (textGrey);
        texture->DrawText (line.c_str(), 4, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    };
    drawOne (secondText, second);
    drawOne (thirdText, third);
}

bool WarningView::Clicked (const MouseState& mouse)
{
    return mouse.clicked > 0 && mouse.mouseTaken == 0;
}

Sprite WarningView::PlacePanel (const Sprite& area, const MouseState& mouse, RenderLoop& loop, float lightC,
                                float lightD, float panelW, float panelH)
{
    float mx = static_cast<float> (mouse.x);
    float my = static_cast<float> (mouse.y);
    if (mouse.dragging != 0)
    {
        mx += static_cast<float> (mouse.dragDistanceX);
        my += static_cast<float> (mouse.dragDistanceY);
    }
    const Sprite& screen = loop.screen;
    PlaceLight (loop, (mx - screen.x) / std::max (1.0f, screen.w), (my - screen.y) / std::max (1.0f, screen.h),
                lightC, lightD);
    PlaceTexture (loop, area, backdrop);
    Sprite panel = area;
    panel.w = panelW;
    panel.h = panelH;
    panel.x = area.x + 0.5f * (area.w - panelW);
    panel.y = area.y + 0.5f * (area.h - panelH);
    return panel;
}

bool WarningView::PlaceButton (const Sprite& panel, float x, float y, float w, float h, const MouseState& mouse,
                               RenderLoop& loop)
{
    return PlaceButton (button, panel, x, y, w, h, mouse, loop);
}

bool WarningView::PlaceButton (Texture* texture, const Sprite& panel, float x, float y, float w, float h,
                               const MouseState& mouse, RenderLoop& loop)
{
    Sprite r = panel;
    r.x = panel.x + x * panel.w;
    r.y = panel.y + y * panel.h;
    r.w = w * panel.w;
    r.h = h * panel.h;
    const bool over = SpriteContains (r, static_cast<float> (mouse.x), static_cast<float> (mouse.y));
    ::PlaceButton (loop, r, texture, over);
    return over && Clicked (mouse);
}

bool WarningView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    const float side = std::min (area.w, area.h);
    const Sprite panel = PlacePanel (area, mouse, loop, 0.25f, 0.1f, side, side / 2.5f);
    const auto row = [&] (Texture* texture, float top, float height)
    {
        Sprite r = panel;
        r.y = panel.y + top * panel.h;
        r.h = height * panel.h;
        PlaceTexture (loop, r, texture);
    };
    const bool single = (secondText == nullptr || secondText->IsEmpty()) && (thirdText == nullptr || thirdText->IsEmpty());
    if (single)
        row (messageText, 0.1f, 0.5f);
    else
    {
        row (messageText, 0.1f, 0.25f);
        row (secondText, 0.35f, 0.25f);
        row (thirdText, 0.6f, 0.25f);
    }
    return ! PlaceButton (panel, 0.4f, 0.8f, 0.2f, 0.1f, mouse, loop);
}

DownloadPluginWarningView::DownloadPluginWarningView (ModuleAPI& api, RenderComponent& component,
                                                      const std::string& text, const std::string& description,
                                                      const std::string& buttonLabel, const std::string& webAddress)
    : WarningView (api, component, text), address (webAddress)
{
    Fill (backdrop, backdropGrey);
    if (Api() != nullptr)
        button = Api()->CreateButtonTexture (buttonLabel, 0);
    if (secondText != nullptr)
    {
        secondText->SetColour (textGrey);
        secondText->DrawText (description.c_str(), 3, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
}

bool DownloadPluginWarningView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    float w = area.w;
    float h = w / 2.5f;
    if (area.h > 0.0f && area.w / area.h > 2.5f)
    {
        h = area.h;
        w = 2.5f * h;
    }
    const Sprite panel = PlacePanel (area, mouse, loop, 0.5f, 0.5f, w, h);
    const float tops[] = { 0.1f, 0.35f, 0.6f };
    Texture* rows[] = { messageText, secondText, thirdText };
    for (int i = 0; i < 3; ++i)
    {
        Sprite r = panel;
        r.x = panel.x + 0.05f * panel.w;
        r.w = 0.9f * panel.w;
        r.y = panel.y + tops[i] * panel.h;
        r.h = 0.25f * panel.h;
        PlaceTexture (loop, r, rows[i]);
    }
    if (! PlaceButton (panel, 0.3f, 0.8f, 0.4f, 0.1f, mouse, loop))
        return true;
    if (Api() != nullptr && ! address.empty())
        Api()->OpenURL (address);
    return false;
}

DIZIWarningView::DIZIWarningView (ModuleAPI& api, RenderComponent& component, const std::string& text)
    : DownloadPluginWarningView (api, component, text,
                                 "DIZI is an awesome open-source guitar effects package by its community of makers.",
                                 "DOWNLOAD DIZI", api.GetSetting ("address DIZI"))
{
}

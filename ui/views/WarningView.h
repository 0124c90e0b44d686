#pragma once

#include "ui/views/View.h"

#include <string>

class Texture;

// An overlay that shows a message over a darkened screen with one button; the button closes it.
class WarningView : public View
{
public:
    WarningView (ModuleAPI& api, RenderComponent& component, const std::string& message);
    ~WarningView() override;

    // Up to five lines of the message, and one line each of the second and third texts.
    void SetMessage (const std::string& message, const std::string& second, const std::string& third);
    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    Texture* backdrop = nullptr;
    Texture* thirdText = nullptr;
    Texture* secondText = nullptr;
    Texture* messageText = nullptr;
    Texture* button = nullptr;
    std::string message;

protected:
    // The light record and the backdrop; the panel of the given size is centred in the area.
    Sprite PlacePanel (const Sprite& area, const MouseState& mouse, RenderLoop& loop, float lightC, float lightD,
                       float panelW, float panelH);
    // Places the button at the panel-relative rectangle, lit under the mouse; true when it was clicked.
    bool PlaceButton (const Sprite& panel, float x, float y, float w, float h, const MouseState& mouse,
                      RenderLoop& loop);
    bool PlaceButton (Texture* texture, const Sprite& panel, float x, float y, float w, float h,
                      const MouseState& mouse, RenderLoop& loop);
    static bool Clicked (const MouseState& mouse);
};

// A warning whose button offers the download of an outside plug-in that a module message named.
class DownloadPluginWarningView : public WarningView
{
public:
    DownloadPluginWarningView (ModuleAPI& api, RenderComponent& component, const std::string& message,
                               const std::string& description, const std::string& buttonLabel,
                               const std::string& webAddress);
    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    std::string address;
};

// The download offer of the DIZI guitar effects pack.
class DIZIWarningView final : public DownloadPluginWarningView
{
public:
    DIZIWarningView (ModuleAPI& api, RenderComponent& component, const std::string& message);
};

#pragma once

#include "ui/render/Sprite.h"

#include <cstdint>
#include <memory>

class ModuleAPI;
class RenderComponent;
class RenderLoop;
struct KeyState;
struct MouseState;

// The root of every screen and overlay; it has no operations of its own.
class AbstractView
{
public:
    virtual ~AbstractView() = default;
};

// A screen (layer 0) or an overlay (layer 1) of the sprite interface, drawn once per frame by the render component.
// It slides in from the side over its first frames and has a module API of its own for its textures.
class View : public AbstractView
{
public:
    View (ModuleAPI& api, RenderComponent& renderComponent, int32_t layer);
    ~View() override;

    virtual void OnClose() {}
    // False closes the view; Escape closes it before anything is drawn.
    virtual bool Draw (const Sprite& area, const Sprite& extra, const MouseState& mouse, const KeyState& keys,
                       RenderLoop& loop);
    virtual int32_t GetLayer() const { return layer; }
    virtual bool IsTopLevel() const { return true; }
    virtual bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) = 0;
    virtual bool DrawContent (const Sprite& area, const Sprite& extra, const MouseState& mouse, const KeyState& keys,
                              RenderLoop& loop);

    // Null when the interface could not make one; the view then has no textures.
    ModuleAPI* Api() const { return ownApi.get(); }

    bool active = true;
    // Set until the render pass has drawn the view once.
    uint8_t isNew = 1;
    float slideOffset = 1.0f;
    float slideDecay = 0.5f;
    bool fromTheRight = false;
    std::unique_ptr<ModuleAPI> ownApi;
    RenderComponent* renderComponent;
    int32_t layer;
};

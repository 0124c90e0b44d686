#pragma once

#include "ui/render/SpriteServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class TavrelInterface;

// The editor's content: the component the sprite server draws into. It owns the sprite server, which the editor
// deletes when its visibility changes; the component keeps the server's surface at its own size.
class RenderSwitchComponent : public juce::Component
{
public:
    explicit RenderSwitchComponent (TavrelInterface* tavrelInterface);
    ~RenderSwitchComponent() override;

    // Detaches and deletes the sprite server, if there is one.
    void DeleteSpriteServer();

    void paint (juce::Graphics& g) override;
    void resized() override;

    TavrelInterface* tavrelInterface;
    std::unique_ptr<SpriteServer> spriteServer;
};

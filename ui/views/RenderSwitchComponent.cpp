/*
 * Fills its area with black, passes its size on to the sprite server while there is one, and
 * detaches that server before deleting it.
 */
#include "ui/views/RenderSwitchComponent.h"

RenderSwitchComponent::RenderSwitchComponent (TavrelInterface* owner) : tavrelInterface (owner)
{
    // Opaque promises that paint covers every pixel, which its fillAll does.
    setOpaque (true);
    setWantsKeyboardFocus (true);
}

RenderSwitchComponent::~RenderSwitchComponent()
{
    DeleteSpriteServer();
}

void RenderSwitchComponent::DeleteSpriteServer()
{
    if (spriteServer == nullptr)
        return;
    spriteServer->Detach();
    spriteServer.reset();
}

void RenderSwitchComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void RenderSwitchComponent::resized()
{
    if (spriteServer != nullptr)
        spriteServer->SetSurfaceSize (getWidth(), getHeight(), getWidth(), getHeight());
}

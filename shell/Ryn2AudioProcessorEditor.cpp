/*
 * Builds the plug-in window around the render switch and keeps its size in step with the
 * interface. The constructor chooses a size and sets it, which leads into resized(); that stores
 * the size at once but leaves the content at its old bounds. A 30 ms timer then fits the content
 * once the resizing has paused. The processor must outlive the window, since the destructor still
 * reaches the interface through it.
 */
#include "shell/Ryn2AudioProcessorEditor.h"

#include "interface/TavrelInterface.h"
#include "shell/Ryn2AudioProcessor.h"
#include "shell/RenderSwitchComponent.h"

#include <algorithm>
#include <cmath>

Ryn2AudioProcessorEditor::Ryn2AudioProcessorEditor (Ryn2AudioProcessor& owner)
    : juce::AudioProcessorEditor (owner), processor (&owner)
{
    setOpaque (true);
    TavrelInterface& ui = owner.GetInterface();
    renderSwitch = std::make_unique<RenderSwitchComponent> (&ui);
    addAndMakeVisible (*renderSwitch);

    const auto& stored = ui.GetWindowSize();
    juce::Rectangle<int> display;
    if (const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        display = main->totalArea;
    bool changed = false;
    const auto size = ChooseWindowSize (stored.width, stored.height,
                                        owner.wrapperType == juce::AudioProcessor::wrapperType_Standalone, display,
                                        changed);
    if (changed)
        ui.SetWindowSize (size.x, size.y);
    setSize (size.x, size.y);
    setResizable (true, owner.wrapperType != juce::AudioProcessor::wrapperType_AudioUnitv3);
    ui.currentEditor = this;
}

Ryn2AudioProcessorEditor::~Ryn2AudioProcessorEditor()
{
    TavrelInterface& ui = processor->GetInterface();
    // Another editor may have registered since; its pointer must stay.
    if (ui.currentEditor == this)
        ui.currentEditor = nullptr;
    renderSwitch.reset();
}

juce::Point<int> Ryn2AudioProcessorEditor::ChooseWindowSize (int width, int height, bool standalone,
                                                             juce::Rectangle<int> mainDisplay, bool& changed)
{
    changed = false;
    // One side out of range discards both: a stored 150 × 700 is replaced whole, not clamped.
    if (width >= 200 && width <= 2999 && height >= 200 && height <= 1999)
        return { width, height };
    changed = true;
    juce::Point<int> size = standalone ? juce::Point<int> (1320, 900) : juce::Point<int> (800, 500);
    if (! mainDisplay.isEmpty())
    {
        // Rounds to the nearest pixel: standalone on a 1366 × 768 display gives 1229 × 691. An
        // empty display leaves the default unlowered.
        size.x = std::min (size.x, static_cast<int> (std::floor (0.9 * mainDisplay.getWidth() + 0.5)));
        size.y = std::min (size.y, static_cast<int> (std::floor (0.9 * mainDisplay.getHeight() + 0.5)));
    }
    return size;
}

void Ryn2AudioProcessorEditor::paint (juce::Graphics& g)
{
    // The editor is declared opaque, so this fill must cover it all, including the strip the
    // content does not reach yet after the window grew.
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void Ryn2AudioProcessorEditor::resized()
{
    processor->GetInterface().SetWindowSize (getWidth(), getHeight());
    // Each further resize moves this time on, so a continuous drag keeps the content waiting.
    lastResizeMs = juce::Time::currentTimeMillis();
    resizePending = true;
    PlaceResizerCorner();
    startTimer (30);
}

void Ryn2AudioProcessorEditor::childBoundsChanged (juce::Component* child)
{
    if (child != nullptr && child == resizableCorner.get())
        PlaceResizerCorner();
}

void Ryn2AudioProcessorEditor::PlaceResizerCorner()
{
    if (resizableCorner == nullptr)
        return;
    const int side = static_cast<int> (getHeight() * 0.05);
    const juce::Rectangle<int> bounds (getWidth() - side, getHeight() - side, side, side);
    // setBounds comes back here through childBoundsChanged; the comparison ends that recursion.
    if (resizableCorner->getBounds() != bounds)
        resizableCorner->setBounds (bounds);
}

void Ryn2AudioProcessorEditor::timerCallback()
{
    if (! resizePending || static_cast<double> (juce::Time::currentTimeMillis() - lastResizeMs)
                               <= 1000.0 * static_cast<double> (0.2f))
        return;
    resizePending = false;
    renderSwitch->setBounds (0, 0, getWidth(), getHeight());
    stopTimer();
}

// Runs on showing as well as hiding.
void Ryn2AudioProcessorEditor::visibilityChanged()
{
    if (renderSwitch != nullptr)
        renderSwitch->DeleteSpriteServer();
}

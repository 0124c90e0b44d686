/*
 * Lets a plug-in editor's own constrainer decide the size of the window around it. A proposed
 * window rectangle is reduced to the editor's area, checked by the editor's constrainer, and
 * enlarged by the same frame again. Only the resulting size is taken over; the position is worked
 * out here from the edge being dragged.
 */
#include "modules/hosted/PluginWindowConstrainer.h"

#include "modules/hosted/VSTPluginWindow.h"

namespace
{
    // Keeps the area at least 1 by 1, so the editor's rules never see an empty or negative size: a
    // window 10 wide with 8 of frame on each side would give -6 and becomes 1.
    juce::Rectangle<int> EditorArea (const juce::Rectangle<int>& windowArea, const juce::BorderSize<int>& frame)
    {
        auto area = frame.subtractedFrom (windowArea);
        return area.withSize (area.getWidth() < 2 ? 1 : area.getWidth(), area.getHeight() < 2 ? 1 : area.getHeight());
    }
}

PluginWindowConstrainer::PluginWindowConstrainer (PluginWindowSlot::VSTPluginWindow& owner,
                                                  juce::AudioProcessorEditor& pluginEditor)
    : window (owner), editor (&pluginEditor)
{
}

void PluginWindowConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                          const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                                          bool stretchingBottom, bool stretchingRight)
{
    // With empty limits there is nothing to check against, so the window keeps its previous size
    // while the proposed position stands.
    if (limits.getWidth() == 0 || limits.getHeight() == 0)
    {
        bounds.setSize (previous.getWidth(), previous.getHeight());
        return;
    }
    // The safe pointer turns null when the editor is deleted; the proposed bounds then pass
    // unchanged.
    auto* own = editor.getComponent();
    if (own == nullptr || own->getConstrainer() == nullptr)
        return;

    auto frame = window.getContentComponentBorder();
    if (auto* peer = window.getPeer())
        if (const auto native = peer->getFrameSizeIfPresent())
            frame = juce::BorderSize<int> (frame.getTop() + native->getTop(), frame.getLeft() + native->getLeft(),
                                           frame.getBottom() + native->getBottom(),
                                           frame.getRight() + native->getRight());

    auto proposed = EditorArea (bounds, frame);
    const auto old = EditorArea (previous, frame);
    own->getConstrainer()->checkBounds (proposed, old, limits, stretchingTop, stretchingLeft, stretchingBottom,
                                        stretchingRight);

    bounds.setSize (proposed.getWidth() + frame.getLeftAndRight(), proposed.getHeight() + frame.getTopAndBottom());
    // Dragging the left edge must leave the right edge in place: from x 100 and width 400 the
    // right edge is 500, so an accepted width of 300 puts x at 200. If neither or both sides
    // stretch, x stays as proposed. The vertical axis below works alike.
    if (stretchingLeft != stretchingRight)
        bounds.setX (stretchingLeft ? previous.getRight() - bounds.getWidth() : previous.getX());
    if (stretchingTop != stretchingBottom)
        bounds.setY (stretchingTop ? previous.getBottom() - bounds.getHeight() : previous.getY());
}

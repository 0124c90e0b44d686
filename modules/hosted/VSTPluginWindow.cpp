/*
 * Shows a plug-in editor in a desktop window and keeps the slot's window pointer in step with the
 * window's life. The destructor writes to the slot, so the slot must outlive the window.
 */
#include "modules/hosted/VSTPluginWindow.h"

#include "modules/hosted/PluginWindowConstrainer.h"

PluginWindowSlot::VSTPluginWindow::VSTPluginWindow (const juce::String& title, PluginWindowSlot& owner)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::closeButton, false), slot (&owner)
{
    slot->window = this;
}

PluginWindowSlot::VSTPluginWindow::~VSTPluginWindow()
{
    slot->windowX = getX();
    slot->windowY = getY();
    // Deletes the owned editor while its constrainer still exists; the constrainer is then
    // detached before it is destroyed, as the window holds it by raw pointer.
    clearContentComponent();
    if (ownConstrainer != nullptr)
        setConstrainer (nullptr);
    slot->window = nullptr;
    ownConstrainer.reset();
}

void PluginWindowSlot::VSTPluginWindow::SetEditor (JUCEVSTHostProcessor& processor, juce::AudioProcessorEditor* editor,
                                                bool resizable)
{
    // Hosted plug-ins have no header: the editor fills the window alone.
    processor.CreateEditor();
    if (editor == nullptr)
        return;

    const bool editorResizable = editor->isResizable();
    if (resizable && editorResizable && editor->getConstrainer() != nullptr)
    {
        // Detached first, because the assignment below destroys the old constrainer.
        if (ownConstrainer != nullptr)
            setConstrainer (nullptr);
        ownConstrainer = std::make_unique<PluginWindowConstrainer> (*this, *editor);
    }

    setContentOwned (editor, resizable);
    if (ownConstrainer != nullptr)
        setConstrainer (ownConstrainer.get());
    if (resizable)
        setResizable (editorResizable, false);
}

void PluginWindowSlot::VSTPluginWindow::closeButtonPressed()
{
    // The window must therefore be created with new, and nothing may touch it after this line.
    delete this;
}

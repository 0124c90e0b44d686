/*
 * Hosts the rendered editor in a JUCE component. Mouse and key events are handed to main, edited
 * text travels through textQueue, and dropped files become patch loads or posted commands. Tick
 * drives the rest: it loads the start patch on the first showing, creates the sprite server while
 * main->idleCountdown is above zero and deletes it once the count has run out. Main is the
 * server's client and also holds a pointer to it, so creating and deleting the server must keep
 * main->server in step.
 */
#include "shell/RenderSwitchComponent.h"

#include "common/Utf8Text.h"
#include "interface/LoadPluginCommand.h"
#include "interface/TavrelInterface.h"
#include "rack_api/ModuleAPI.h"
#include "shell/MainComponent.h"
#include "shell/media/DesktopWindows.h"
#include "ui/render/GLServer.h"

#include <algorithm>
#include <cmath>
#include <iostream>

RenderSwitchComponent::RenderSwitchComponent (TavrelInterface* owner) : tavrelInterface (owner)
{
    textEditor.setMultiLine (false);
    addAndMakeVisible (textEditor);
    textEditor.addListener (this);
    setOpaque (true);
    setWantsKeyboardFocus (true);
    main = std::make_unique<MainComponent> (*this, *owner, textQueue);
    if (const auto* application = juce::JUCEApplicationBase::getInstance())
    {
        const auto options = juce::StringArray::fromTokens (application->getCommandLineParameters(), true);
        const int at = options.indexOf ("--screenshot-after");
        // "--screenshot-after 120" stores 120. A negative number or text without digits becomes 0,
        // and an option without a value after it leaves the field alone.
        if (at >= 0 && at + 1 < options.size())
            screenshotAfterFrames = std::max (0, options[at + 1].getIntValue());
    }
    startTimer (100);
}

RenderSwitchComponent::~RenderSwitchComponent()
{
    stopTimer();
    // The server lets go of this component while main, its client, still exists.
    // DeleteSpriteServer then finds main null and skips clearing its pointer, so the server's
    // destructor must not call its client.
    if (spriteServer != nullptr)
        spriteServer->Detach();
    main.reset();
    DeleteSpriteServer();
    textEditor.removeListener (this);
    if (listenedWindow != nullptr)
        listenedWindow->removeKeyListener (this);
}

void RenderSwitchComponent::parentHierarchyChanged()
{
    auto* window = getTopLevelComponent();
    if (window == listenedWindow.getComponent())
        return;
    if (listenedWindow != nullptr)
        listenedWindow->removeKeyListener (this);
    // Without a parent this component is its own top level; it then listens to no window.
    listenedWindow = window != this ? window : nullptr;
    if (listenedWindow != nullptr)
        listenedWindow->addKeyListener (this);
}

bool RenderSwitchComponent::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    // Main takes each key it is given, so a key gets as far as the window only when the focus lay
    // outside this component. Taking the focus brings the next keys here directly. While hidden,
    // the key is left to others.
    if (origin != listenedWindow.getComponent() || ! isShowing())
        return false;
    grabKeyboardFocus();
    return keyPressed (key);
}

void RenderSwitchComponent::DeleteSpriteServer()
{
    if (spriteServer == nullptr)
        return;
    // Cleared before the server is detached and destroyed, so that a later read of the pointer
    // finds null and not a dead server. Main is null when the destructor calls this.
    if (main != nullptr)
        main->server.store (nullptr);
    spriteServer->Detach();
    spriteServer.reset();
    juce::Desktop::setScreenSaverEnabled (true);
}

void RenderSwitchComponent::CreateSpriteServer()
{
    DeleteSpriteServer();
    spriteServer = std::make_unique<GLServer> (static_cast<RenderPassClient&> (*main));
    // Pointer and size are set before AttachTo, so the server is ready when it meets the
    // component.
    main->server.store (spriteServer.get());
    spriteServer->SetSurfaceSize (getWidth(), getHeight(), getWidth(), getHeight());
    spriteServer->AttachTo (*this);
    juce::Desktop::setScreenSaverEnabled (false);
    grabKeyboardFocus();
}

void RenderSwitchComponent::TakeRequestedScreenshot()
{
    // Works in steps over several ticks: wait for the frame count, request the picture, then poll
    // for its outcome. With 120 asked for, a tick at frame 119 does nothing and the first tick at
    // 120 or more makes the request. While power saving has removed the server, all of it waits.
    if (screenshotAfterFrames < 0 || spriteServer == nullptr)
        return;
    if (! screenshotRequested)
    {
        // A refused request leaves the flag false, so the next tick tries again.
        if (main->GetFrameCount() >= screenshotAfterFrames)
            screenshotRequested = spriteServer->RequestScreenshot();
        return;
    }
    std::string file;
    const auto outcome = spriteServer->GetScreenshotOutcome (file);
    if (outcome == SpriteServer::ScreenshotOutcome::none)
        return;
    // Switches the feature off first: quit only posts a request, and further ticks may run before
    // the application ends.
    screenshotAfterFrames = -1;
    // A run that was asked for a picture and wrote none has failed.
    if (outcome == SpriteServer::ScreenshotOutcome::failed)
    {
        std::cerr << "Error: could not write the screenshot " << file << std::endl;
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->setApplicationReturnValue (1);
    }
    juce::JUCEApplicationBase::quit();
}

void RenderSwitchComponent::Tick()
{
    DispatchQueuedXEvents();
    TakeRequestedScreenshot();
    auto& ui = *tavrelInterface;
    // A plug-in holds back its first show until a second after the start time: at 400 ms, 0.4 is
    // below 1.0 and the tick ends here. The standalone does not wait.
    if (firstShow && ! ui.GetModuleAPI().IsStandalone()
        && 0.001 * static_cast<double> (juce::Time::currentTimeMillis() - ui.GetStartTime()) < 1.0)
        return;
    // Counts down only while idle shutdown is on, and can go below zero, hence the tests for <= 0
    // instead of equality.
    if (main->idleShutdown.load() != 0)
        --main->idleCountdown;
    if (firstShow)
    {
        if (isShowing())
        {
            firstShow = false;
            if (startup)
            {
                // Cleared before the call, so the start patch is requested once. The return below
                // leaves creating the server to a later tick.
                startup = false;
                ui.LoadStartPatch (ui.GetEngine().GetDedicatedInputDeviceName().isEmpty(), false);
            }
            return;
        }
    }
    else if (main->idleCountdown.load() > 0 && spriteServer == nullptr)
    {
        CreateSpriteServer();
        return;
    }
    if (main->idleCountdown.load() <= 0 && spriteServer != nullptr)
    {
        DeleteSpriteServer();
        // With the server gone, paint has to put up the power saving notice.
        repaint();
    }
}

void RenderSwitchComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
    if (main != nullptr && main->idleCountdown.load() <= 0)
    {
        g.setColour (juce::Colour (0xff808080));
        g.drawText ("Power saving... QUILLET sending notes...", getLocalBounds(), juce::Justification::centred, true);
    }
}

void RenderSwitchComponent::resized()
{
    // A resize may come while there is no server; CreateSpriteServer reads the current size
    // itself.
    if (spriteServer != nullptr)
        spriteServer->SetSurfaceSize (getWidth(), getHeight(), getWidth(), getHeight());
    NoteActivity();
}

void RenderSwitchComponent::NoteActivity()
{
    if (spriteServer != nullptr)
        spriteServer->NoteActivity();
}

float RenderSwitchComponent::DisplayScale() const
{
    return spriteServer != nullptr ? spriteServer->GetDisplayScale() : 1.0f;
}

void RenderSwitchComponent::mouseMove (const juce::MouseEvent& event)
{
    // JUCE repeats the pointer's place as a move whenever a modifier key or a component under a resting pointer
    // changes: only a pointer that moved ends power saving.
    if (movedTo != event.getScreenPosition())
    {
        movedTo = event.getScreenPosition();
        // Grants another 600 countdown steps; a server deleted for idleness is created again by
        // the next tick.
        main->idleCountdown.store (600);
    }
    const float scale = DisplayScale();
    MainComponent::MouseEvent m;
    m.kind = MainComponent::MouseEvent::Kind::move;
    // Scaled to physical pixels and cut towards zero: at a scale of 1.5, x = 101 gives 151.5 and
    // is sent as 151.
    m.x = static_cast<int32_t> (static_cast<float> (event.x) * scale);
    m.y = static_cast<int32_t> (static_cast<float> (event.y) * scale);
    main->PostMouse (m);
}

void RenderSwitchComponent::mouseExit (const juce::MouseEvent&)
{
    // Forgetting the place makes the next move count as real, even if the pointer comes back at
    // the same spot.
    movedTo.reset();
}

void RenderSwitchComponent::mouseDown (const juce::MouseEvent& event)
{
    const float scale = DisplayScale();
    MainComponent::MouseEvent m;
    m.kind = MainComponent::MouseEvent::Kind::down;
    m.rightButton = event.mods.isRightButtonDown();
    m.x = static_cast<int32_t> (static_cast<float> (event.x) * scale);
    m.y = static_cast<int32_t> (static_cast<float> (event.y) * scale);
    main->PostMouse (m);
}

void RenderSwitchComponent::mouseDrag (const juce::MouseEvent& event)
{
    // JUCE reports small jitter during a click as a drag too; this keeps it from being posted.
    if (! event.mouseWasDraggedSinceMouseDown())
        return;
    const float scale = DisplayScale();
    // A drag carries the whole offset from the press, not a position and not the step since the
    // last event.
    const auto offset = event.position - event.mouseDownPosition;
    MainComponent::MouseEvent m;
    m.kind = MainComponent::MouseEvent::Kind::drag;
    // Rounded before scaling, then cut: an offset of 10.6 at a scale of 1.5 becomes 11, then 16.5,
    // and is sent as 16.
    m.x = static_cast<int32_t> (std::nearbyint (offset.x) * scale);
    m.y = static_cast<int32_t> (std::nearbyint (offset.y) * scale);
    main->PostMouse (m);
}

void RenderSwitchComponent::mouseUp (const juce::MouseEvent& event)
{
    MainComponent::MouseEvent m;
    m.kind = MainComponent::MouseEvent::Kind::up;
    // For a mouse-up, JUCE's modifiers still include the button being released. The position is
    // not filled in and stays 0.
    m.rightButton = event.mods.isRightButtonDown();
    m.shift = event.mods.isShiftDown();
    main->PostMouse (m);
}

void RenderSwitchComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    MainComponent::MouseEvent m;
    m.kind = MainComponent::MouseEvent::Kind::wheel;
    m.wheelX = wheel.deltaX;
    m.wheelY = wheel.deltaY;
    main->PostMouse (m);
}

bool RenderSwitchComponent::keyPressed (const juce::KeyPress& key)
{
    NoteActivity();
    return main->KeyPressed (key.getKeyCode(), key.getModifiers().getRawFlags(),
                             static_cast<int32_t> (key.getTextCharacter()));
}

void RenderSwitchComponent::ShowKeyboard (const std::string& text)
{
    // Set without a notification, as textEditorTextChanged would queue the text as well. The queue
    // is emptied first so that leftovers of an earlier edit do not precede the starting text.
    textEditor.setText (TextFromUtf8 (text), false);
    textEditor.grabKeyboardFocus();
    textQueue.Empty();
    textQueue.Push (text);
}

void RenderSwitchComponent::textEditorTextChanged (juce::TextEditor& editor)
{
    NoteActivity();
    // Sends the full text after each change: typing "ab" queues "a" and then "ab".
    textQueue.Push (editor.getText().toStdString());
}

void RenderSwitchComponent::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    // The trailing newline tells a finished entry from a mere change: "ab" is sent as "ab\n".
    textQueue.Push (editor.getText().toStdString() + "\n");
    // Without a change notification, and setText also forgets the undo history.
    editor.setText ({}, false);
    editor.repaint();
    grabKeyboardFocus();
}

namespace
{
    enum class DropKind
    {
        none,
        patch,
        script,
        module
    };

    DropKind KindOfDrop (const juce::String& path, ModuleAPI& api)
    {
        // Lower-cased first, so "Rig.PATCH" is a patch. The module API is asked only about
        // extensions not matched here.
        const auto extension = juce::File (path).getFileExtension().toLowerCase();
        if (extension == ".patch" || extension == ".opatch")
            return DropKind::patch;
        if (extension == ".lua" || extension == ".html" || extension == ".zip")
            return DropKind::script;
        return api.IsImportableFile (extension.toStdString()) ? DropKind::module : DropKind::none;
    }
}

bool RenderSwitchComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One recognised file is enough to accept the whole drag.
    for (const auto& file : files)
        if (KindOfDrop (file, tavrelInterface->GetModuleAPI()) != DropKind::none)
            return true;
    return false;
}

void RenderSwitchComponent::filesDropped (const juce::StringArray& files, int, int)
{
    NoteActivity();
    auto& ui = *tavrelInterface;
    // The list can therefore include files of kind none, which are posted the same way as modules.
    for (const auto& file : files)
    {
        switch (KindOfDrop (file, ui.GetModuleAPI()))
        {
            // The path is copied into the callback, since the user may answer the question after
            // this call has returned.
            case DropKind::patch:
                // As a pick from the patch browser: over a changed rack the user is asked first.
                main->ReplaceRackOrAsk (SaveWarningView::Before::loading,
                                        [patch = file.toStdString()] (ModuleAPI& services)
                                        { services.PostInterfaceCommand (0, InterfaceCommandKind::loadPatch, patch); });
                break;
            case DropKind::script: ui.PostCommand (std::make_unique<TavrelInterface::LoadPluginCommand> (file, 1)); break;
            case DropKind::module:
            case DropKind::none: ui.PostCommand (std::make_unique<TavrelInterface::LoadPluginCommand> (file, 4)); break;
        }
    }
}

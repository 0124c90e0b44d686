#pragma once

#include "ui/views/StringQueue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

class GLServer;
class MainComponent;
class TavrelInterface;

// The editor's content and the bridge between JUCE's message thread and the sprite interface that the OpenGL
// render thread draws. It owns the main component and the sprite server; its timer runs the start-up actions once
// the editor is first on screen, creates the server and deletes it again while power saving. Mouse, keys, typed
// text (through an invisible text editor) and dropped files reach the views from here. Message thread only.
class RenderSwitchComponent : public juce::Component,
                              private juce::Timer,
                              public juce::FileDragAndDropTarget,
                              private juce::TextEditor::Listener,
                              private juce::KeyListener
{
public:
    explicit RenderSwitchComponent (TavrelInterface* tavrelInterface);
    ~RenderSwitchComponent() override;

    // Detaches and deletes the sprite server, if there is one.
    void DeleteSpriteServer();
    // Starts text entry with the text: texts not yet taken are dropped.
    void ShowKeyboard (const std::string& text);
    // The timer's work, also for tests.
    void Tick();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void parentHierarchyChanged() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    TavrelInterface* tavrelInterface;
    juce::TextEditor textEditor;
    StringQueue textQueue { 10 };
    bool firstShow = true;
    bool startup = true;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<GLServer> spriteServer;

private:
    // The standalone's "--screenshot-after N": after N drawn frames the window is written to a screenshot and the
    // application quits, so a run of the real program can be kept for inspection. A screenshot that cannot be
    // written ends it with one error line and a non-zero exit.
    void TakeRequestedScreenshot();
    void timerCallback() override { Tick(); }
    void CreateSpriteServer();
    // The user typed, resized or dropped something: frames come at the full rate again.
    void NoteActivity();
    float DisplayScale() const;
    void textEditorTextChanged (juce::TextEditor& editor) override;
    // Keys that reach the window itself, as they do after a dialog closed and took the keyboard with it.
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    juce::Component::SafePointer<juce::Component> listenedWindow;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override {}
    void textEditorFocusLost (juce::TextEditor&) override {}

    // Where the last move that counted left the pointer, while it stays over the component.
    std::optional<juce::Point<int>> movedTo;
    int32_t screenshotAfterFrames = -1;
    bool screenshotRequested = false;
};

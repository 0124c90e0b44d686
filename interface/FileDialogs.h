#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// How commands ask the user for a file or a folder. The answer arrives on the message thread as the chosen URL, or
// an empty URL when the user cancelled. Tests put their own in place of the system dialogs.
class FileDialogs
{
public:
    enum class Mode { openFile, saveFile, chooseFolder };

    struct Request
    {
        Mode mode = Mode::openFile;
        juce::String title;
        juce::File initialLocation;
        juce::String pattern;
    };

    // An open dialog; destroying it closes the dialog, and its answer is then never delivered.
    class Dialog
    {
    public:
        virtual ~Dialog() = default;
    };

    using Completion = std::function<void (const juce::URL& chosen)>;

    virtual ~FileDialogs() = default;
    virtual std::unique_ptr<Dialog> Launch (const Request& request, Completion completion) = 0;
    // Shows a file in the system's file browser.
    virtual void Reveal (const juce::File& file) = 0;
};

// The system's dialogs through juce::FileChooser.
class JuceFileDialogs final : public FileDialogs
{
public:
    std::unique_ptr<Dialog> Launch (const Request& request, Completion completion) override;
    void Reveal (const juce::File& file) override { file.revealToUser(); }
};

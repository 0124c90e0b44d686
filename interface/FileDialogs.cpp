#include "interface/FileDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    // The name box of the file browser in a dialog: the one text field the browser holds itself.
    juce::TextEditor* NameBox (juce::Component& component)
    {
        if (auto* browser = dynamic_cast<juce::FileBrowserComponent*> (&component))
        {
            for (auto* child : browser->getChildren())
                if (auto* box = dynamic_cast<juce::TextEditor*> (child))
                    return box;
            return nullptr;
        }
        for (auto* child : component.getChildren())
            if (auto* box = NameBox (*child))
                return box;
        return nullptr;
    }

    // The dialog's button that the key stands for (Escape: Cancel).
    juce::Button* ButtonFor (juce::Component& component, const juce::KeyPress& key)
    {
        if (auto* button = dynamic_cast<juce::Button*> (&component); button != nullptr && button->isRegisteredForShortcut (key))
            return button;
        for (auto* child : component.getChildren())
            if (auto* button = ButtonFor (*child, key))
                return button;
        return nullptr;
    }

    // JUCE's own dialog, where the system offers none, keeps the keyboard on itself as its window takes the focus: a
    // name typed at once went nowhere until the name box was clicked. The dialog passes the keyboard on to its first
    // part, the name box; the box keeps Escape, which then cancels the dialog as its Cancel button does.
    void GiveTheKeyboardToTheNameBox (juce::Component& dialog)
    {
        auto* box = NameBox (dialog);
        if (box == nullptr)
            return;
        dialog.setWantsKeyboardFocus (false);
        box->setExplicitFocusOrder (1);
        if (auto* cancel = ButtonFor (dialog, juce::KeyPress (juce::KeyPress::escapeKey)))
            box->onEscapeKey = [cancel = juce::Component::SafePointer<juce::Button> (cancel)]
            {
                if (cancel != nullptr)
                    cancel->triggerClick();
            };
        box->grabKeyboardFocus();
    }

    class JuceDialog final : public FileDialogs::Dialog
    {
    public:
        JuceDialog (const FileDialogs::Request& request, FileDialogs::Completion done)
            : chooser (request.title, request.initialLocation, request.pattern), completion (std::move (done))
        {
            using Flags = juce::FileBrowserComponent::FileChooserFlags;
            int flags = juce::FileBrowserComponent::useTreeView;
            switch (request.mode)
            {
                case FileDialogs::Mode::openFile:
                    flags |= Flags::openMode | Flags::canSelectFiles;
                    break;
                case FileDialogs::Mode::saveFile:
                    flags |= Flags::saveMode | Flags::canSelectFiles | Flags::warnAboutOverwriting;
                    break;
                case FileDialogs::Mode::chooseFolder:
                    flags |= Flags::openMode | Flags::canSelectDirectories;
                    break;
            }
            const std::weak_ptr<bool> alive = token;
            chooser.launchAsync (flags, [this, alive] (const juce::FileChooser& finished)
            {
                if (alive.expired())
                    return;
                const auto results = finished.getURLResults();
                completion (results.isEmpty() ? juce::URL() : results.getReference (0));
            });
            // Every kind of dialog: a path typed into an open dialog went nowhere as a name did into a save dialog.
            if (auto* dialog = juce::Component::getCurrentlyModalComponent())
                GiveTheKeyboardToTheNameBox (*dialog);
        }

    private:
        std::shared_ptr<bool> token = std::make_shared<bool> (true);
        juce::FileChooser chooser;
        FileDialogs::Completion completion;
    };
}

std::unique_ptr<FileDialogs::Dialog> JuceFileDialogs::Launch (const Request& request, Completion completion)
{
    return std::make_unique<JuceDialog> (request, std::move (completion));
}

#include "interface/FileDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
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

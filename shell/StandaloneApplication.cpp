#include "shell/StandaloneApplication.h"

#include "shell/Ryn2AudioProcessor.h"

StandaloneApplication::StandaloneApplication()
{
    juce::PropertiesFile::Options options;
    options.applicationName = getApplicationName();
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    properties.setStorageParameters (options);
}

const juce::String StandaloneApplication::getApplicationName()
{
    return Ryn2AudioProcessor::productNameConstant;
}

const juce::String StandaloneApplication::getApplicationVersion()
{
    return Ryn2AudioProcessor::versionText;
}

void StandaloneApplication::initialise (const juce::String&)
{
    window = StandaloneWindow::Open (getApplicationName(), *properties.getUserSettings());
    window->setVisible (true);
}

void StandaloneApplication::shutdown()
{
    // The rack and the audio set-up are on disk before the window and its audio device close, whatever they do.
    if (window != nullptr)
    {
        window->pluginHolder->savePluginState();
        window->pluginHolder->saveAudioDeviceState();
    }
    properties.saveIfNeeded();
    window.reset();
    properties.saveIfNeeded();
}

void StandaloneApplication::systemRequestedQuit()
{
    if (window != nullptr)
        window->pluginHolder->savePluginState();
    // Open dialogs are dismissed first; the quit comes again once they have had a moment to go.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        juce::Timer::callAfterDelay (100, [] {
            if (auto* application = getInstance())
                application->systemRequestedQuit();
        });
    else
        quit();
}

JUCE_CREATE_APPLICATION_DEFINE (StandaloneApplication)

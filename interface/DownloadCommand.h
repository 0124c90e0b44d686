#pragma once

#include "interface/MessageThreadWorker.h"
#include "interface/TavrelInterface.h"

#include <atomic>
#include <string>

// Downloads one file for a module into a folder of the data folder on the worker "downloadfile". A ".zip" is
// unpacked beside itself and removed; its "version.txt" keeps the server's "Last-Modified" of the last complete
// download, so an unchanged archive is not fetched again. The file lands under its name only when the whole of it
// arrived with a 2xx answer; the folder and the file name can never leave the data folder.
class TavrelInterface::DownloadCommand final : public TavrelInterface::Command, public MessageThreadWorker
{
public:
    DownloadCommand (std::string address, std::string targetFolder, bool overwriteExisting);
    // Cancels a running transfer and waits for the worker.
    ~DownloadCommand() override;

    juce::String Invoke() override;
    bool IsFinished (juce::String& message) override;
    void run() override;

    // Where a download of address into folder goes; juce::File() when the folder is not a plain relative path or the
    // address does not end in a plain file name.
    static juce::File TargetFor (const std::string& address, const std::string& folder);

    const std::string url;
    const std::string folder;
    const bool overwrite;
    int timeoutMs = 15000;

private:
    // The transfer and, for a ".zip", the unpacking.
    void Download (const juce::File& target);

    std::atomic<bool> done { false };
    juce::String status;
};

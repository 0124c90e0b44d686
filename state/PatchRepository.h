#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>

// One patch repository: where it is published and under which name it is installed in the patches folder.
struct RepositoryInfo
{
    std::string name;
    // The last collection of the manifest after an install; empty when read from the list.
    std::string collection;
    // The canonical base address, the key by which a repository is recognised.
    std::string address;
    std::string extra;
    std::string webAddress;
};

// One background fetch and install of a patch repository, shared by the job that writes it and the views that poll
// it; the record and the error are read only once finished is set.
struct RepositoryDownload
{
    std::string address;
    RepositoryInfo info;
    juce::String error;
    std::atomic<bool> finished { false };
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <mutex>

// One category of the module catalogue: plug-in descriptions kept in the order they were added. Two descriptions are
// one entry when their identifier and both ids are equal; adding one that is already listed overwrites it in place.
// The names follow juce::KnownPluginList, which it replaces because a rebuild must hand readers on other threads the
// old content or the new one, never an emptied list: ReplaceTypes puts a whole new content in place in one step.
class CatalogueList
{
public:
    // A copy of the entries, in stored order.
    juce::Array<juce::PluginDescription> getTypes() const;
    int getNumTypes() const;
    // True when the entry was appended, false when it overwrote an equal one.
    bool addType (const juce::PluginDescription& description);
    void clear();
    void ReplaceTypes (juce::Array<juce::PluginDescription> newTypes);

private:
    mutable std::mutex mutex;
    juce::Array<juce::PluginDescription> types;
};

// The lists of the module catalogue in the engine's storage order, which holds categories 0, 1, 2, 4, 3, 5, 6:
// MIDI-effect plug-ins, instruments, audio effects, Wexbow note modules, note modules, reserved, trackers.
using CatalogueLists = std::array<CatalogueList, 7>;

// The storage index of a catalogue category 0 to 6.
constexpr size_t CatalogueListIndex (int category)
{
    return category == 3 ? 4 : category == 4 ? 3 : (size_t) category;
}

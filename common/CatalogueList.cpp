/*
 * One mutex guards the list, and readers get copies, so nothing they hold refers to storage that a
 * later change may replace.
 */
#include "common/CatalogueList.h"

juce::Array<juce::PluginDescription> CatalogueList::getTypes() const
{
    const std::scoped_lock lock (mutex);
    return types;
}

int CatalogueList::getNumTypes() const
{
    const std::scoped_lock lock (mutex);
    return types.size();
}

bool CatalogueList::addType (const juce::PluginDescription& description)
{
    const std::scoped_lock lock (mutex);
    for (auto& stored : types)
        if (stored.isDuplicateOf (description))
        {
            // The whole description is replaced, so details outside the identity are refreshed
            // too.
            stored = description;
            return false;
        }
    types.add (description);
    return true;
}

void CatalogueList::clear()
{
    ReplaceTypes ({});
}

void CatalogueList::ReplaceTypes (juce::Array<juce::PluginDescription> newTypes)
{
    {
        const std::scoped_lock lock (mutex);
        // Swapping exchanges only the storage, so readers wait very briefly.
        types.swapWith (newTypes);
    }
    // The old entries are freed here, outside the lock.
}

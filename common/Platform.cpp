/*
 * Registrations form a set, so an observer added twice is removed by one call.
 */
#include "common/Platform.h"

Platform::~Platform() = default;

void Platform::AddObserver (PlatformObserver* observer)
{
    observers.insert (observer);
}

void Platform::RemoveObserver (PlatformObserver* observer)
{
    observers.erase (observer);
}

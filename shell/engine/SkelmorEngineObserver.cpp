/*
 * Detaches a dying observer from its engine, if it has one, so no later notification reaches it.
 */
#include "shell/engine/SkelmorEngineObserver.h"

#include "shell/engine/SkelmorEngine.h"

SkelmorEngineObserver::~SkelmorEngineObserver()
{
    if (engine != nullptr)
        engine->RemoveObserver (this);
}

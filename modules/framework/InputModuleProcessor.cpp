/*
 * Prepares the module in blocks of 128 samples at the rate given; suspending passes it rate 0,
 * then clears prepared.
 */
#include "modules/framework/InputModuleProcessor.h"

#include "modules/framework/SkelmorModule.h"

#include <mutex>

void InputModuleProcessor::Prepare (int sampleRate)
{
    PrepareModule (sampleRate, 128);
}

void InputModuleProcessor::Suspend()
{
    const std::scoped_lock lock (blockMutex);
    if (module != nullptr)
        module->Prepare (false, 0, 128);
    prepared.store (false);
}

#include "modules/framework/InputModuleProcessor.h"

#include "modules/framework/SkelmorModule.h"

void InputModuleProcessor::Prepare (int sampleRate)
{
    PrepareModule (sampleRate, 128);
}

void InputModuleProcessor::Suspend()
{
    if (module != nullptr)
        module->Prepare (false, 0, 128);
    prepared.store (false);
}

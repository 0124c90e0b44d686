/*
 * Answers the host's question of what a note module offers: the base processor fills in the common
 * capabilities, and the string re-pitcher takes that answer and sets pitchClass on top.
 */
#include "modules/notes/NoteModuleProcessors.h"

#include "modules/framework/SkelmorModule.h"

ProcessorCapabilities BeforeInstrumentProcessor::GetCapabilities()
{
    ProcessorCapabilities capabilities;
    capabilities.noteClass = 1;
    capabilities.audioClass = 2;
    capabilities.stringFlag = 1;
    // Derived processors assign module only in their constructor bodies, so it can be null until
    // then.
    if (module != nullptr && module->IsNoteEffect())
        capabilities.noteClass = 2;
    return capabilities;
}

ProcessorCapabilities StringPitchModifier::GetCapabilities()
{
    ProcessorCapabilities capabilities = BeforeInstrumentProcessor::GetCapabilities();
    capabilities.pitchClass = 1;
    return capabilities;
}

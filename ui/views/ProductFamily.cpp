#include "ui/views/ProductFamily.h"

bool IsProductFamilyName (const std::string& name)
{
    if (name.rfind ("MIDI ", 0) == 0)
        return true;
    for (const char* product : { "Tavrel", "Bolmar", "Ruskel", "Pennow", "Flosk", "Quillet", "TAVREL", "BOLMAR",
                                 "RUSKEL", "PENNOW", "FLOSK", "QUILLET" })
    {
        const std::string p (product);
        if (name == p || name.rfind (p + " ", 0) == 0)
            return true;
    }
    return false;
}

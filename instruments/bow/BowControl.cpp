/*
 * Builds a family's rest record from its open strings and string length.
 */
#include "instruments/bow/BowControl.h"

#include "instruments/bow/BowFamilyData.h"

BowControl MakeDefaultBowControl (const BowFamilyData& data)
{
    BowControl control;
    control.targetFrequency = data.openFrequencies;
    // A 0.69 m string gives 0.068 m; other lengths scale in proportion.
    control.bowBridgeDistance = 0.068 * data.stringLength / 0.69;
    return control;
}

#pragma once

#include "modules/media/SampleBank.h"

#include <string>
#include <vector>

// Appends the groups of an ".opensampler" bank text: state text whose root holds "sample path" (the sample folder)
// and blocks typed "Group", each holding blocks typed "Region" or "Sample" with "sample", "pitch", "velocity" and
// "crop". A text of 100 characters or fewer is refused without a message; a sample folder that does not exist adds
// "samples dont exist"; a text of more entries than state text is read to, or a group of more than
// mostChosenRegions regions, adds its refusal (FileRefusal) and appends nothing. The bank's folder resolves a relative
// sample folder.
bool ReadSampleBankText (const std::string& text, const std::string& bankPath, SampleBank& bank,
                         std::vector<std::string>& errors);

// The built-in text of one of the twelve "/Quorvane/<bank>.opensampler" paths; empty for any other path.
std::string BuiltInSampleBankText (const std::string& path);

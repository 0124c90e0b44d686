#pragma once

#include "modules/media/SampleBank.h"

#include <string>
#include <string_view>

// Appends the groups of an SFZ bank to bank. Only "<group>" and "<region>" and the opcodes group_label,
// default_path, sample, pitch_keycenter, offset, end, lovel, hivel, loop_start and loop_end are understood; the rest
// is read over. "/Quorvane/Cello.sfz" and "/Quorvane/Bassoon.sfz" are built in and touch no disk. A path that cannot
// be read appends nothing. A bank with a group of more than mostChosenRegions regions, or of more than
// mostBankRegions in all, appends nothing either: the answer is then its refusal (FileRefusal), otherwise empty.
std::string ParseSFZ (const std::string& path, SampleBank& bank);

// The same over a text; bankFolder resolves relative sample paths. Each line's opcodes are applied as they are
// scanned, so a bank of too many regions is refused at the first region too many: the answer is then the rule it
// breaks, with nothing appended.
std::string ParseSFZText (std::string_view text, const std::string& bankFolder, SampleBank& bank);

// The built-in text of "/Quorvane/Cello.sfz" or "/Quorvane/Bassoon.sfz"; empty for any other path.
std::string BuiltInSFZText (const std::string& path);

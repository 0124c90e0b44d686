#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The data folder's sub-path that holds one acceptance record per program version.
inline constexpr const char* agreementFolderPath = "EULA/Tavrel 3";

// The record of the version inside the folder: "<version>.txt". Touches nothing; neither needs to exist.
juce::File AgreementRecordFile (const std::string& folder, const std::string& version);

// Appends "EULA accepted <time>" to the version's record in the data folder's agreement folder, creating it. A record
// that cannot be written leaves no trace: the agreement is asked for again at the next start.
void RecordAgreement (const std::string& version);

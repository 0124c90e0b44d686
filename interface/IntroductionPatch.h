#pragma once

class TavrelInterface;

// Builds the factory rack a new user starts with, chosen by the running product ("Torvex" gets a rack of its own).
// The caller has closed the plug-in windows and holds the rack edit section.
void LoadIntroductionPatch (TavrelInterface& owner);

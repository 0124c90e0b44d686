#pragma once

#include <juce_core/juce_core.h>

class ResourceConfinement;
class TavrelInterface;

// Rebuilds a Tavrel 2 patch (".opatch", XML) as a rack of fixed chains: its plug-ins and MIDI machines go into the
// slots assigned to their old positions, and its gains, pitch shift and sustain become Mixer, Transposer and
// Sustainer settings. Unless the file lies among the user's own patches, its saved paths reach only the resource
// folders. False only when the document is no such patch or the editor windows could not be closed;
// errors then holds the failure, otherwise the modules that failed or an advice to check the result.
bool ImportLegacyPatch (TavrelInterface& owner, const juce::String& path, const juce::XmlElement* root,
                        juce::String& errors);

// Reads and imports an ".opatch" file; files larger than any patch are refused unread.
bool ImportLegacyPatchFile (TavrelInterface& owner, const juce::File& file, juce::String& errors);

// Creates a named module with an old-style text state in a slot (cleared first). Nothing is made for an empty name
// or "Keyboard"; a failure's text and ". " are appended to errors. True when this module was created. A patch from
// elsewhere passes the confinement its saved paths must keep to.
bool LoadLegacyModule (TavrelInterface& owner, int slot, juce::String& name, const juce::String& state,
                       juce::String& errors, const ResourceConfinement* confinement = nullptr);

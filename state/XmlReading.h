#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

// XML from outside (legacy patches, plug-in descriptions) is parsed from memory only. JUCE resolves a document type's
// external entities through the file the document came from, so a document could otherwise pull any readable file,
// a device without end or a pipe that never answers into its values; and internal entities can expand without bound.
// A document that declares a document type or an entity is therefore refused.

// A plug-in's description is a few kilobytes; a larger file is no description.
constexpr int64_t MaxPluginDescriptionBytes = int64_t { 1 } << 20;

// The root element of the text, or null when it does not parse or declares a document type or an entity.
std::unique_ptr<juce::XmlElement> ParseXmlText (const juce::String& text);

// ParseXmlText of a regular file of at most maxBytes (as UTF-8, Latin-1 when malformed); null for anything else.
std::unique_ptr<juce::XmlElement> ReadXmlFile (const juce::File& file, int64_t maxBytes);

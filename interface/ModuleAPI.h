#pragma once

#include <cstdint>
#include <string>

class Texture;
struct Style;
struct ModulationSource;

// The id of a rack slot's module; 0 stands for the calling module's own host.
using PluginHostID = int32_t;

// Root of the module service interfaces; it has no operations of its own.
class VeskAPI
{
protected:
    ~VeskAPI() = default;
};

// The services through which modules, module processors and views reach the rest of the system.
class ModuleAPI : public VeskAPI
{
public:
    virtual ~ModuleAPI() = default;

    // The parameter's source evaluated at the song position; audioSide picks the set the audio thread reads.
    virtual float GetParameterValue (int host, int parameter, bool audioSide) = 0;
    // Clamps the value to 0..1 and stores it in the field of the source's kind.
    virtual ModulationSource* SetParameterValue (int host, int parameter, float value) = 0;
    virtual Style* GetStyle() = 0;
    // Null when no texture can be supplied.
    virtual Texture* CreateTexture (int kind) = 0;
    virtual PluginHostID GetHostId() = 0;
    virtual bool GetHoveredParameter (int& host, int& parameter) = 0;
    virtual void SetParameterHelpText (int host, int index, const std::string& text) = 0;
    // The host's 100 sources that the user interface edits.
    virtual ModulationSource* GetParameterSources (int host) = 0;
    // The host's 100 sources that the audio thread reads.
    virtual ModulationSource* GetAlternateParameterSources (int host) = 0;
    // Makes the knob (targetHost, targetParameter) follow the knob (sourceHost, sourceParameter); false when the
    // cable would close a loop, which leaves the target as it was.
    virtual bool ConnectCable (int sourceHost, int sourceParameter, int targetHost, int targetParameter) = 0;
    // For a cable record, the host and parameter whose source it follows; false for anything else.
    virtual bool GetCableSource (const ModulationSource* record, int& host, int& parameter) = 0;
    // An empty notification.
    virtual void ReservedNotify (int64_t a, int64_t b, int64_t c) = 0;
    virtual void HideUndrawnTextures() = 0;
};

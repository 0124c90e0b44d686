/*
 * Keeps two tables of 100 modulation records in memory and answers a module's parameter calls from
 * them. Reads, writes and cables all find their record through one host lookup, so a value set
 * through one call is what the others see. A cable is a record in the target's place that points
 * at the source's record. Parameter numbers index the arrays unchecked and must lie between 0 and
 * 99.
 */
#pragma once

#include "interface/SecretModuleAPI.h"
#include "rack_api/ModuleAPI.h"
#include "rack_api/ModulationSource.h"

#include <array>

// A module API for testing one module: the module's own parameter table (host 0 or its own host) and a driver host
// whose parameters can be cabled into it, the cables recorded as the rack records them. One table serves both the
// user-interface and the audio side.
class CabledModuleAPI : public ModuleAPI
{
public:
    static constexpr int driverHost = 3;

    explicit CabledModuleAPI (int host) : ownHost (host) {}

    // The module's own table is tried first, so an API made for host 3 never reaches the driver
    // table. Any other host gives null, which callers must test before indexing.
    ModulationSource* Table (int host)
    {
        if (host == 0 || host == ownHost)
            return own.data();
        return host == driverHost ? driver.data() : nullptr;
    }

    float GetParameterValue (int host, int parameter, bool) override
    {
        // Hosts without a table fall through to the virtual level, which a derived class can
        // override to supply a value.
        auto* table = Table (host);
        return table != nullptr ? EvaluateModulationSource (&table[parameter], 0.0f) : OtherHostLevel (host);
    }
    ModulationSource* SetParameterValue (int host, int parameter, float value) override
    {
        auto* table = Table (host);
        if (table == nullptr)
            return nullptr;
        StoreModulationValue (table[parameter], value);
        return &table[parameter];
    }
    ModulationSource* GetParameterSources (int host) override { return Table (host); }
    ModulationSource* GetAlternateParameterSources (int host) override { return Table (host); }
    bool GetCableSource (const ModulationSource* record, int& host, int& parameter) override
    {
        // When the record is null or no cable, host and parameter keep what the caller put there.
        if (record == nullptr || record->kind != ModulationSource::Cable)
            return false;
        host = record->cableHost;
        parameter = record->cableParameter;
        return true;
    }
    bool ConnectCable (int sourceHost, int sourceParameter, int targetHost, int targetParameter) override
    {
        auto* from = Table (sourceHost);
        auto* into = Table (targetHost);
        if (from == nullptr || into == nullptr)
            return false;
        ModulationSource cable;
        cable.kind = ModulationSource::Cable;
        // ConnectCable (3, 5, 0, 7) turns own[7] into a cable pointing at driver[5]. The pointer
        // leads into this object's own array, so the cable is good only while this object lives.
        // The whole target record is replaced, including any value stored there.
        cable.target = &from[sourceParameter];
        cable.cableHost = sourceHost;
        cable.cableParameter = sourceParameter;
        into[targetParameter] = cable;
        return true;
    }
    // The host is ignored, so the same parameter number on two hosts shares one entry.
    void SetParameterState (int, int parameter, int value) override { states[(size_t) parameter] = value; }

    Style* GetStyle() override { return nullptr; }
    Texture* CreateTexture (int) override { return nullptr; }
    PluginHostID GetHostId() override { return ownHost; }
    bool GetHoveredParameter (int&, int&) override { return false; }
    void SetParameterHelpText (int, int, const std::string&) override {}
    void ReservedNotify (int64_t, int64_t, int64_t) override {}
    void HideUndrawnTextures() override {}
    ModuleAPI* CreateSlotAPI (PluginHostID hostId) override { return new SecretModuleAPI (*this, hostId); }

    const int ownHost;
    std::array<ModulationSource, 100> own {};
    std::array<ModulationSource, 100> driver {};
    std::array<int, 100> states {};

protected:
    // The value of a parameter of any other host.
    virtual float OtherHostLevel (int) { return 0.0f; }
};

#pragma once

#include <cstdint>
#include <set>
#include <string>

// Implemented by the engine and the interface controller. Linux has no platform events to report, so the
// platform only keeps the registrations.
class PlatformObserver
{
public:
    virtual ~PlatformObserver() = default;
};

// The operating-system services the engine holds for the system instead of calling the system directly.
class Platform
{
public:
    virtual ~Platform() = 0;

    virtual void AddObserver (PlatformObserver* observer);
    virtual void RemoveObserver (PlatformObserver* observer);
    virtual std::string GetName() const = 0;
    virtual bool IsMessageThread() const = 0;
    virtual int64_t GetMilliseconds() const = 0;
    virtual std::string GetMachineText() const = 0;
    virtual bool HasRecordPermission() const { return true; }

    void ClearObservers() { observers.clear(); }
    const std::set<PlatformObserver*>& GetObservers() const { return observers; }

private:
    std::set<PlatformObserver*> observers;
};

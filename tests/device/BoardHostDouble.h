// The device tests' stand-in for the application (IBoardHost) on the mock
// bus: it takes each device as a work thread would, and closes it when the
// board is taken away. Threads: the monitor's thread calls it, the test
// reads it; everything under m_mutex.
#pragma once

#include "device/DeviceBase.h"
#include "device/NotifyBase.h"

#include <mutex>
#include <string>
#include <vector>

class CRecordingHost : public IBoardHost
{
public:
    ~CRecordingHost() override
    {
        for (CDeviceBase* d : m_devices)
            delete d;
    }
    bool CreateWorkThread(int driverType, CDeviceBase* device) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices.push_back(device);
        m_types.push_back(driverType);
        m_locations.push_back(device->Location());
        return true;
    }
    bool DestoryWorkThread(const tagDevice_Info& info) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_removed.push_back(info.location ? info.location : "");
        for (CDeviceBase* d : m_devices)
            if (d->CheckDevInfo(info) && d->m_bOpen) {
                d->Close();
                return true;
            }
        return false;
    }
    size_t Added()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_devices.size();
    }
    CDeviceBase* Device()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_devices.empty() ? nullptr : m_devices.front();
    }
    size_t Removed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_removed.size();
    }

    std::mutex m_mutex;
    std::vector<CDeviceBase*> m_devices;
    std::vector<int> m_types;
    std::vector<std::string> m_locations, m_removed;
};

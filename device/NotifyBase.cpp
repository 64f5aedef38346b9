#include "device/NotifyBase.h"

#include "device/DeviceTable.h"

#include "platform/linux/SkribLog.h"

#include <chrono>
#include <thread>

namespace {

// The hub that the boards of BELOW_HUB are served below.
constexpr int HUB_VID = 0x1314, HUB_PID = 0x1055;

// Boards served only below that hub: vendor, product.
constexpr struct
{
    int vid, pid;
} BELOW_HUB[] = {
    {0x1477, 0x1223}, // the shipped ZIW board
    {0x1314, 0x1101},
    {0x1314, 0x1103},
    {0x0006, 0xBEEF},
};

} // namespace

bool PassesHubRule(int vid, int pid, int hubVid, int hubPid)
{
    for (const auto& row : BELOW_HUB)
        if (row.vid == vid && row.pid == pid)
            return hubVid == HUB_VID && hubPid == HUB_PID;
    return true;
}

bool CSkribNotifyBase::Init()
{
    AddDevice(0x1477, 0x1223, DEVICE_HID, DRIVER_ZIW, 0);
    // Boards of other families: rows the settings file adds.
    CConfigXML config;
    if (config.open(CONFIG_FILE)) {
        for (const tagDevice_Info& row : ReadDeviceRows(config, m_devices)) {
            AddDevice(row.vid, row.pid, row.devType, row.driverType, row.baudRate);
            SkribLog("device table: %04x:%04x, %s, driver type %d, from the settings file", row.vid, row.pid,
                     row.devType == DEVICE_COM ? "serial" : "HID", row.driverType);
        }
    }
    config.close();
    return true;
}

void CSkribNotifyBase::AddDevice(int vid, int pid, DeviceType devType, tagDriverType driverType, int baudRate)
{
    tagDevice_Info info;
    info.pid = pid;
    info.vid = vid;
    info.devType = devType;
    info.baudRate = baudRate;
    info.driverType = driverType;
    m_devices.push_back(info);
    ++m_iDevCount;
}

bool CSkribNotifyBase::OnAdd(const tagDevice_Info& info)
{
    std::lock_guard<std::mutex> lock(m_pMutex);
    CDeviceBase* device = CDeviceBase::CreateDevice(info);
    SkribLogDebug("###########pDev = %p", static_cast<void*>(device));
    if (!device)
        return false;

    // Let a board that has just been attached settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!device->Open()) {
        delete device;
        return m_bActive;
    }
    if (!device->Init() || !device->CheckDevType()) {
        delete device; // closes it
        return m_bActive;
    }
    // The host owns the device from here, whatever the outcome.
    if (m_pHost->CreateWorkThread(device->m_info.driverType, device))
        m_bActive = true;
    return m_bActive;
}

bool CSkribNotifyBase::OnRemove(const tagDevice_Info& info)
{
    bool ended;
    {
        std::lock_guard<std::mutex> lock(m_pMutex);
        ended = m_pHost->DestoryWorkThread(info);
    }
    if (ended)
        m_bActive = false;
    return ended;
}

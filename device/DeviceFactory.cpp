// The device factory: the one place that knows every device kind. A new kind
// adds its case here and touches no base class.
#include "device/DeviceBase.h"

#include "device/DeviceHid.h"
#include "platform/linux/SkribLog.h"

CDeviceBase* CDeviceBase::CreateDevice(const tagDevice_Info& info)
{
    switch (info.devType) {
    case DEVICE_HID:
        return new CDeviceHid(info);
    case DEVICE_COM:
        // Boards behind the serial USB bridge are not supported yet.
        SkribLog("serial boards are not supported in this build");
        return nullptr;
    default:
        return nullptr;
    }
}

// The device factory: the one place that knows every device kind. A new kind
// adds its case here and touches no base class.
#include "device/DeviceBase.h"

#include "device/DeviceCom.h"
#include "device/DeviceHid.h"
#include "platform/linux/SkribLog.h"

CDeviceBase* CDeviceBase::CreateDevice(const tagDevice_Info& info)
{
    switch (info.devType) {
    case DEVICE_HID:
        return new CDeviceHid(info);
    case DEVICE_COM:
        return new CDeviceCom(info);
    default:
        return nullptr;
    }
}

/*
 * Holds the receive queue's storage, the base device's default I/O and the connect handshake.
 * CheckDevType repeats the connect command and feeds each 8-byte reply to ApplyHandshakeReply
 * until a board of a detect type resolves.
 */
#include "device/DeviceBase.h"

#include "platform/linux/SkribLog.h"

#include <cstring>

// The extra byte holds the terminating zero.
unsigned char g_buf[RECEIVE_QUEUE_CAPACITY + 1];
int g_bufLen = 0;
int DATASIZE = 8;

const unsigned char CDeviceBase::CONNECT_DEVICE_CMD[8] = {0xCE, 0, 0, 0, 0, 0, 0, 0};

const CDeviceBase::HardType CDeviceBase::m_hardType[7] = {
    {0xE5, 0}, {0xE6, 0}, {0xE8, 0}, {0xE9, 0}, {0xEA, 0}, {0xEC, 0}, {0xC8, 2},
};

const CDeviceBase::HandMsg CDeviceBase::m_handMsg[11] = {
    {0xEF, false}, {0xED, true},  {0xCE, true}, {0xDD, false}, {0xCC, true}, {0xCA, true},
    {0xDA, false}, {0x5F, false}, {0x55, true}, {0xAF, false}, {0xA5, true},
};

CDeviceBase::CDeviceBase(const tagDevice_Info& info) : m_info(info)
{
    if (info.location)
        m_strLocation = info.location;
    if (info.service)
        m_strService = info.service;
    // The record's pointers now point into the device's own strings, so they outlive the caller's
    // text. A null location becomes an empty string; a null service stays null.
    m_info.location = m_strLocation.c_str();
    m_info.service = info.service ? m_strService.c_str() : nullptr;
}

int CDeviceBase::ReadDirect(unsigned char*, int)
{
    return -1;
}

int CDeviceBase::WriteDirect(const unsigned char*, int)
{
    SkribLog("base.........");
    return -1;
}

int CDeviceBase::WriteConnect()
{
    return Write(CONNECT_DEVICE_CMD, 8);
}

bool CDeviceBase::CheckDevInfo(const tagDevice_Info& info)
{
    return info.location && strcmp(info.location, m_strLocation.c_str()) == 0;
}

bool ApplyHandshakeReply(const unsigned char reply[8], tagDriverType& driverType, bool& hadHand)
{
    const CDeviceBase::HardType* hard = nullptr;
    for (const CDeviceBase::HardType& row : CDeviceBase::m_hardType)
        if (row.code == reply[0]) {
            hard = &row;
            break;
        }
    // Unknown first byte: nothing changes.
    if (!hard)
        return false;
    // The first reply with a known family code decides the family, even
    // when its second byte is not known.
    if (driverType == DRIVER_DETECT_KA_MO)
        driverType = hard->family == 2 ? DRIVER_MO : DRIVER_KA;
    else if (driverType == DRIVER_DETECT_KAD_MOD)
        driverType = hard->family == 2 ? DRIVER_MOD : DRIVER_KAD;

    int handRow = -1;
    for (int i = 0; i < 11; ++i)
        if (CDeviceBase::m_handMsg[i].code == reply[1]) {
            handRow = i;
            break;
        }
    if (handRow < 0)
        return false;
    hadHand = CDeviceBase::m_handMsg[handRow].hand;
    // Only a KAPD detection is resolved by the second byte's row: rows 7 and 8 give KAPD1, rows 9
    // and 10 give KAPD2, and any other row leaves the detect value.
    if (driverType == DRIVER_DETECT_KAPD) {
        if (handRow == 7 || handRow == 8)
            driverType = DRIVER_KAPD1;
        else if (handRow == 9 || handRow == 10)
            driverType = DRIVER_KAPD2;
    }
    return true;
}

bool CDeviceBase::CheckDevType()
{
    const tagDriverType type = m_info.driverType;
    // Types that need no handshake are accepted at once, without the hand flag.
    if (type != DRIVER_DETECT_KA_MO && type != DRIVER_DETECT_KAD_MOD && type != DRIVER_DETECT_KAPD) {
        m_bHadHand = false;
        return true;
    }
    // Bounded: a board that never answers with two known codes, or that was
    // unplugged during the handshake, must not hold the arrival thread.
    for (int tries = 0; tries < CHECK_DEV_TYPE_MAX_TRIES; ++tries) {
        WriteConnect();
        unsigned char reply[8];
        int got = Read(reply, 8);
        if (got < 0 || !Present()) {
            SkribLog("quit");
            return false;
        }
        // A short read or an unknown reply costs one try. A family set by an earlier, partly known
        // reply stays fixed, so later tries skip the family step but still need both bytes to
        // match.
        if (got == 8 && ApplyHandshakeReply(reply, m_info.driverType, m_bHadHand))
            return true;
    }
    SkribLog("connect handshake: no known answer after %d tries, giving up", CHECK_DEV_TYPE_MAX_TRIES);
    return false;
}

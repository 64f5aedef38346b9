// The connect handshake that identifies boards of the detected families,
// against a board whose replies come from the input.
//
// Input: byte 0 the board's driver type (modulo 24), then one record per
// read of the handshake: a kind byte (modulo 4: 0 silence, 1 unplugged,
// 2 a short read of 1 to 7 bytes, 3 a whole reply) and eight reply bytes.
// After the input, the board is silent.
//
// Checked, beyond the sanitizers: a type that needs no handshake passes at
// once with nothing written; otherwise every read follows one connect
// command, the handshake gives up after its bound or at once when the board
// is gone, a type changes only to a member of its detected family, and a
// handshake that succeeds ended on a whole reply with known codes.
#include "device/DeviceBase.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

class CScriptedBoard : public CDeviceBase
{
public:
    CScriptedBoard(tagDriverType type, const uint8_t* data, size_t size)
        : CDeviceBase(Info(type)), m_data(data), m_size(size)
    {}

    static tagDevice_Info Info(tagDriverType type)
    {
        tagDevice_Info info;
        info.driverType = type;
        return info;
    }

    bool Open() override { return true; }
    bool Init() override { return true; }
    void Close() override {}
    int Read(unsigned char* buf, int len) override
    {
        Check(len == 8 && m_writes == m_reads + 1);
        ++m_reads;
        m_lastWhole = false;
        if (m_gone)
            return -1;
        if (m_size - m_at < 9)
            return 0;
        const uint8_t* record = m_data + m_at;
        m_at += 9;
        switch (record[0] % 4) {
        case 0:
            return 0;
        case 1:
            m_gone = true;
            return -1;
        case 2: {
            const int n = 1 + record[1] % 7;
            memcpy(buf, record + 1, static_cast<size_t>(n));
            return n;
        }
        default:
            memcpy(buf, record + 1, 8);
            memcpy(m_last, record + 1, 8);
            m_lastWhole = true;
            return 8;
        }
    }
    int Write(const unsigned char* buf, int len) override
    {
        Check(len == 8 && memcmp(buf, CONNECT_DEVICE_CMD, 8) == 0);
        ++m_writes;
        return len;
    }
    bool Present() const override { return !m_gone; }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    int m_reads = 0;
    int m_writes = 0;
    bool m_gone = false;
    bool m_lastWhole = false;
    unsigned char m_last[8] = {};
};

bool InFamily(tagDriverType before, tagDriverType after)
{
    switch (before) {
    case DRIVER_DETECT_KA_MO:
        return after == before || after == DRIVER_KA || after == DRIVER_MO;
    case DRIVER_DETECT_KAD_MOD:
        return after == before || after == DRIVER_KAD || after == DRIVER_MOD;
    case DRIVER_DETECT_KAPD:
        return after == before || after == DRIVER_KAPD1 || after == DRIVER_KAPD2;
    default:
        return after == before;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const tagDriverType type = static_cast<tagDriverType>(data[0] % 24);
    CScriptedBoard board(type, data + 1, size - 1);
    board.m_bHadHand = true;
    const bool ok = board.CheckDevType();
    const tagDriverType after = board.m_info.driverType;

    Check(InFamily(type, after));
    Check(board.m_writes <= CHECK_DEV_TYPE_MAX_TRIES && board.m_reads == board.m_writes);
    const bool detected = type == DRIVER_DETECT_KA_MO || type == DRIVER_DETECT_KAD_MOD || type == DRIVER_DETECT_KAPD;
    if (!detected) {
        Check(ok && board.m_writes == 0 && !board.m_bHadHand);
        return 0;
    }
    Check(board.m_writes >= 1);
    if (ok) {
        Check(board.m_lastWhole && after != DRIVER_DETECT_KA_MO && after != DRIVER_DETECT_KAD_MOD);
        // The reply's codes are known ones.
        bool family = false, hand = false;
        for (const CDeviceBase::HardType& row : CDeviceBase::m_hardType)
            family = family || row.code == board.m_last[0];
        for (const CDeviceBase::HandMsg& row : CDeviceBase::m_handMsg)
            hand = hand || row.code == board.m_last[1];
        Check(family && hand);
    } else {
        Check(board.m_gone || board.m_writes == CHECK_DEV_TYPE_MAX_TRIES);
        Check(!board.m_gone || board.m_reads == board.m_writes);
    }
    return 0;
}

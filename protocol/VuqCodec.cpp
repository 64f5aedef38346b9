/*
 * VUQ reports share the ZIW report layout; these wrappers delegate to the ZIW codec and add only
 * the report-id check and the pen-tray reading.
 */
#include "protocol/VuqCodec.h"

// Aggregate initialization sets every byte after the fourth to zero.
const std::uint8_t CONNECT_DEVICE_CMD_VUQ[VUQ_REPORT_SIZE] = {VUQ_CONNECT_REPORT_ID, 0x01, 0x01, 0x1F};

bool DecodeVuqReport(const std::uint8_t* bytes, std::size_t len, ZiwReport& out)
{
    return DecodeZiwReport(bytes, len, out);
}

bool VuqIsInputReport(const ZiwReport& report)
{
    return report.id == VUQ_REPORT_ID;
}

int VuqPenTrayCode(const ZiwReport& report)
{
    const int status = report.contact[0].status;
    return status >= BLACK_PAN_COLOUR && status <= BLUE_PAN_COLOUR ? status : 0;
}

void EncodeVuqReport(const ZiwReport& report, std::uint8_t* out)
{
    EncodeZiwReport(report, out);
}

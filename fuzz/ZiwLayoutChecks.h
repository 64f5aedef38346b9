// Checks shared by the fuzz targets of the codecs on the ZIW two-contact
// layout (ZIW, VUQ): every field of a decoded report within its range.
#pragma once

#include "protocol/ZiwCodec.h"

inline bool ZiwFieldsInRange(const ZiwReport& report)
{
    auto inByte = [](int v) { return v >= 0 && v <= 0xFF; };
    auto inValue = [](int v) { return v >= 0 && v <= ZIW_VALUE_MAX; };
    if (!inByte(report.id))
        return false;
    for (const ZiwContact& c : report.contact)
        if (!inByte(c.status) || !inValue(c.x) || !inValue(c.y) || !inValue(c.sizeA) || !inValue(c.sizeB))
            return false;
    return true;
}

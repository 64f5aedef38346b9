// Rows of the table of supported boards that the settings file adds to the
// shipped one: boards of other families, or other ids of a family.
//
//   <DeviceTable>
//     <Device VID="0x1314" PID="0x1101" TRANSPORT="HID" DRIVER="23" BAUD="0"/>
//   </DeviceTable>
//
// VID and PID: 0 to 0xFFFF, hexadecimal with "0x" or decimal. TRANSPORT:
// "HID" or "COM" (the serial bridge). DRIVER: a driver type, 0 to 19 or a
// detect value 21 to 23 that the connect handshake turns into a family.
// BAUD: the line speed of a serial board, decimal (0 when missing). A row
// with a value that does not parse, an attribute it does not know or the
// ids of a row before it is skipped.
#pragma once

#include "config/ConfigXML.h"
#include "core/DeviceInfo.h"

#include <string>
#include <vector>

constexpr const char* DEVICE_TABLE_SECTION = "DeviceTable";
constexpr const char* DEVICE_TABLE_ROW = "Device";

// One row; false with `why` (naming the attribute and its text) when it
// cannot be used.
bool ParseDeviceRow(const CConfigXML::Row& row, tagDevice_Info& info, std::string& why);

// The rows of `config`'s device table that parse and whose ids are not in
// `table` or an earlier row; one log line for each row that is skipped.
std::vector<tagDevice_Info> ReadDeviceRows(CConfigXML& config, const std::vector<tagDevice_Info>& table);

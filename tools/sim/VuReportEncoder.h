// The simulated board's side of the VU family (VuCodec.h): frames turned
// into 18-byte HID input reports (the header 02 10, then the 16-byte
// report), and a frame's answers to what the driver writes in the geometry
// negotiation. A frame's first slot is the touch: its position, a device
// point, becomes sensor positions and weights that the driver's arithmetic
// turns back into exactly that point; its first size value is the press
// value, made odd (size | 1; 0 gives 1); touching sends the finger code
// 0xB1 (or the slot's raw status), lifted the release code 0xAA. Slots
// beyond the first are not sent; an empty frame is a release at the origin.
// The driver writes 16-byte frames behind two header bytes (18 in all).
// Behind a serial bridge (Link::SERIAL) the same frames travel without the
// HID header both ways: reports, the driver's writes and the answers are the
// 16-byte frames.
#pragma once

#include "protocol/VuCodec.h"
#include "tools/sim/BoardSim.h"

class CVuReportEncoder : public CReportEncoder
{
public:
    enum class Link
    {
        HID,    // 18-byte reports behind the HID header
        SERIAL, // 16-byte frames on a serial line
    };

    // A frame whose size code is `sizeCode` (12: 7 boards along the
    // horizontal edge, 5 along the vertical one), attached by `link`.
    explicit CVuReportEncoder(int sizeCode = 12, Link link = Link::HID) : m_iSizeCode(sizeCode), m_link(link) {}

    const char* Name() const override { return "VU"; }
    int InputReportSize() const override { return m_link == Link::HID ? VU_HID_REPORT_SIZE : VU_REPORT_SIZE; }
    int OutputReportSize() const override { return InputReportSize(); }
    int MaxContacts() const override { return 1; }

    SimBytes Encode(const SimFrame& frame) const override;
    bool IsConnectCommand(const SimBytes& report) const override;

    // The frame's answers to one output report of the driver (as it comes
    // on the frame's link): the detection request to the connect request,
    // its size code and its geometry request to the detection answer,
    // "done" to a geometry frame; nothing to anything else.
    std::vector<SimBytes> Answers(const SimBytes& output) const;

    // A 16-byte frame behind the input header, as it travels on HID.
    static SimBytes WithHidHeader(const VuFrame& frame);
    // A command frame as the driver writes it on HID (behind its two zero
    // bytes).
    static SimBytes Written(std::uint8_t command);
    // The geometry frame as the driver writes it on HID.
    static SimBytes WrittenGeometry(std::uint8_t h, std::uint8_t v);
    // A report descriptor for a HID interface that carries these reports:
    // input report 2 (the header's first byte), 17 bytes after the report
    // id; no output report.
    static SimBytes HidReportDescriptor();

private:
    // `frame` as it travels on the frame's link.
    SimBytes OnLink(const VuFrame& frame) const;

    int m_iSizeCode;
    Link m_link;
};

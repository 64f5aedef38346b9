// The uhid board's requests and its handling of the kernel's events (no
// kernel needed), and the simulated ZIW board's report descriptor as the
// driver's descriptor walker reads it.
#include "device/DeviceHid.h"
#include "device/HidDescriptor.h"
#include "tools/sim/UhidBoard.h"
#include "tools/sim/ZiwReportEncoder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// Zeroes the whole event first, so every field a test does not set reads as zero in the request or
// state under test.
uhid_event Event(__u32 type)
{
    uhid_event e;
    memset(&e, 0, sizeof e);
    e.type = type;
    return e;
}

TEST(UhidBoard, CreateRequestCarriesTheIdentity)
{
    UhidIdentity id;
    // Two hundred characters is longer than the create2 name field, so the request must cut the
    // name and still keep a terminating NUL.
    id.name = std::string(200, 'n');
    id.vendor = 0x1477;
    id.product = 0x1223;
    id.descriptor = {0x06, 0x00, 0xFF, 0xC0};
    uhid_event request;
    std::string error;
    // On success the returned event is a UHID_CREATE2 request carrying the ids, the bus and a copy
    // of the descriptor with its size.
    ASSERT_TRUE(UhidCreateRequest(id, request, error)) << error;
    EXPECT_EQ(request.type, static_cast<__u32>(UHID_CREATE2));
    EXPECT_EQ(request.u.create2.vendor, 0x1477u);
    EXPECT_EQ(request.u.create2.product, 0x1223u);
    EXPECT_EQ(request.u.create2.bus, 0x03);
    EXPECT_EQ(request.u.create2.rd_size, 4);
    EXPECT_EQ(memcmp(request.u.create2.rd_data, id.descriptor.data(), 4), 0);
    // A long name is cut and stays terminated.
    EXPECT_EQ(strlen(reinterpret_cast<const char*>(request.u.create2.name)), sizeof request.u.create2.name - 1);

    // Both an empty descriptor and one a byte over HID_MAX_DESCRIPTOR_SIZE must be refused, each
    // time with a message in `error`.
    for (size_t size : {size_t{0}, size_t{HID_MAX_DESCRIPTOR_SIZE + 1}}) {
        id.descriptor.assign(size, 0);
        EXPECT_FALSE(UhidCreateRequest(id, request, error)) << size;
        EXPECT_FALSE(error.empty());
    }
}

TEST(UhidBoard, InputRequestTakesOneWholeReport)
{
    uhid_event request;
    // A default frame encodes to one 64-byte report, which must be copied whole into input2 with
    // its size.
    const SimBytes report = CZiwReportEncoder().Encode(SimFrame());
    ASSERT_TRUE(UhidInputRequest(report, request));
    EXPECT_EQ(request.type, static_cast<__u32>(UHID_INPUT2));
    EXPECT_EQ(request.u.input2.size, 64);
    EXPECT_EQ(SimBytes(request.u.input2.data, request.u.input2.data + 64), report);
    // Both an empty report and one a byte over UHID_DATA_MAX are refused.
    EXPECT_FALSE(UhidInputRequest(SimBytes(), request));
    EXPECT_FALSE(UhidInputRequest(SimBytes(UHID_DATA_MAX + 1, 0), request));
}

TEST(UhidBoard, KernelEventsChangeTheState)
{
    UhidState state;
    uhid_event reply;

    uhid_event start = Event(UHID_START);
    start.u.start.dev_flags = UHID_DEV_NUMBERED_INPUT_REPORTS;
    // UhidApply returns false when the event needs no reply to the kernel; it only records the
    // start and its flags.
    EXPECT_FALSE(UhidApply(start, state, reply));
    EXPECT_TRUE(state.started);
    EXPECT_EQ(state.startFlags, static_cast<std::uint64_t>(UHID_DEV_NUMBERED_INPUT_REPORTS));

    EXPECT_FALSE(UhidApply(Event(UHID_OPEN), state, reply));
    EXPECT_TRUE(state.open);
    EXPECT_FALSE(UhidApply(Event(UHID_CLOSE), state, reply));
    // A second open after a close leaves the device open again, and both opens and the close are
    // counted.
    EXPECT_FALSE(UhidApply(Event(UHID_OPEN), state, reply));
    EXPECT_TRUE(state.open);
    EXPECT_EQ(state.opens, 2);
    EXPECT_EQ(state.closes, 1);

    uhid_event out = Event(UHID_OUTPUT);
    out.u.output.size = 3;
    out.u.output.rtype = UHID_OUTPUT_REPORT;
    out.u.output.data[0] = 2;
    out.u.output.data[1] = 1;
    // The size is 3, so three bytes are kept, including the zero third byte the test never wrote.
    EXPECT_FALSE(UhidApply(out, state, reply));
    // An oversized size is clipped to UHID_DATA_MAX bytes instead of being refused, so this output
    // is recorded too.
    out.u.output.size = UHID_DATA_MAX + 100; // never past the buffer
    EXPECT_FALSE(UhidApply(out, state, reply));
    ASSERT_EQ(state.outputs.size(), 2u);
    EXPECT_EQ(state.outputs[0].bytes, SimBytes({2, 1, 0}));
    EXPECT_EQ(state.outputs[0].reportType, UHID_OUTPUT_REPORT);
    EXPECT_EQ(state.outputs[1].bytes.size(), static_cast<size_t>(UHID_DATA_MAX));

    EXPECT_FALSE(UhidApply(Event(UHID_STOP), state, reply));
    EXPECT_FALSE(state.started);
}

TEST(UhidBoard, ReportRequestsAreRefusedWithTheirId)
{
    UhidState state;
    uhid_event reply;
    uhid_event get = Event(UHID_GET_REPORT);
    get.u.get_report.id = 41;
    // GET_REPORT and SET_REPORT need a reply: UhidApply returns true and fills `reply` with the
    // request's own id and EIO, and counts each refusal.
    ASSERT_TRUE(UhidApply(get, state, reply));
    EXPECT_EQ(reply.type, static_cast<__u32>(UHID_GET_REPORT_REPLY));
    EXPECT_EQ(reply.u.get_report_reply.id, 41u);
    EXPECT_EQ(reply.u.get_report_reply.err, EIO);

    uhid_event set = Event(UHID_SET_REPORT);
    set.u.set_report.id = 42;
    ASSERT_TRUE(UhidApply(set, state, reply));
    EXPECT_EQ(reply.type, static_cast<__u32>(UHID_SET_REPORT_REPLY));
    EXPECT_EQ(reply.u.set_report_reply.id, 42u);
    EXPECT_EQ(reply.u.set_report_reply.err, EIO);
    EXPECT_EQ(state.refusedRequests, 2);
}

// The driver serves a ZIW interface only when it declares an output report.
TEST(UhidBoard, ZiwDescriptorDeclaresOneInputAndOneOutputReport)
{
    const SimBytes d = CZiwReportEncoder::HidReportDescriptor();
    const HidDescriptorSummary s = WalkHidDescriptor(d.data(), d.size());
    EXPECT_FALSE(s.malformed);
    EXPECT_EQ(s.inputs, 1);
    EXPECT_EQ(s.outputs, 1);
    EXPECT_EQ(s.features, 0);
    // With this one summary, SelectHidInterface picks index 0.
    EXPECT_EQ(SelectHidInterface(16, {s}), 0);
    // The connect command starts with the output report id the descriptor declares.
    EXPECT_EQ(CZiwReportEncoder::ConnectCommand()[0], CZiwReportEncoder::OUTPUT_REPORT_ID);
}

} // namespace

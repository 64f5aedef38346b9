// Device logic from tables of bytes: the connect handshake, the receive
// queue, the report descriptor walker, report framing, interface choice,
// the bus position rule, the location id and the rows the settings file
// adds to the device table.
#include "device/DeviceBase.h"
#include "device/DeviceHid.h"
#include "device/DeviceTable.h"
#include "device/HidDescriptor.h"
#include "device/HidQueue.h"
#include "device/ReportFramer.h"
#include "device/UsbLocation.h"
#include "device/linux/UsbMonitor.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A device that answers reads from a script and records what is written.
class CScriptedDevice : public CDeviceBase
{
public:
    // Scripted replies are handed out in order, one per Read. The info-only constructor starts
    // with none, so its Read reports silence.
    CScriptedDevice(tagDriverType type, std::deque<Bytes> replies) : CDeviceBase(MakeInfo(type)), m_replies(replies) {}
    explicit CScriptedDevice(const tagDevice_Info& info) : CDeviceBase(info) {}

    // Every scripted device gets the same location, and the tests' other info fields stay as the
    // struct's defaults.
    static tagDevice_Info MakeInfo(tagDriverType type)
    {
        tagDevice_Info info;
        info.driverType = type;
        info.location = "0x1130000";
        return info;
    }

    bool Open() override { return true; }
    bool Init() override { return true; }
    void Close() override { m_closed = true; }
    int Read(unsigned char* buf, int len) override
    {
        if (m_closed)
            return -1;
        // An empty script returns 0 on every read, which CheckDevType sees as no answer and
        // resends.
        if (m_replies.empty())
            return 0; // silence
        Bytes reply = m_replies.front();
        m_replies.pop_front();
        if (reply.empty()) {
            m_closed = true; // the script unplugs the board here
            return -1;
        }
        // Copies the first len bytes of the reply, so a reply must be at least as long as the
        // read. Reply builds 8 bytes.
        std::copy(reply.begin(), reply.begin() + len, buf);
        return len;
    }
    int Write(const unsigned char* buf, int len) override
    {
        // Each write is kept whole, so the test can count the connect commands and compare each
        // one byte for byte.
        m_writes.emplace_back(buf, buf + len);
        return len;
    }

    std::deque<Bytes> m_replies;
    std::vector<Bytes> m_writes;
    bool m_closed = false;
};

// An 8-byte reply whose first two bytes are the codes that decide the family, with the rest zero.
Bytes Reply(unsigned char a, unsigned char b)
{
    return Bytes{a, b, 0, 0, 0, 0, 0, 0};
}

TEST(ConnectHandshake, IdentifiesDetectedFamilies)
{
    // The first 8 bytes of the connect command; every write CheckDevType makes must equal this.
    const Bytes connect(CDeviceBase::CONNECT_DEVICE_CMD, CDeviceBase::CONNECT_DEVICE_CMD + 8);
    struct Case
    {
        const char* name;
        tagDriverType type;
        std::deque<Bytes> replies;
        bool result;
        tagDriverType typeAfter;
        bool hand;
        size_t writes;
    } cases[] = {
        {"ZIW needs no handshake", DRIVER_ZIW, {}, true, DRIVER_ZIW, false, 0},
        {"21 E5 CE", DRIVER_DETECT_KA_MO, {Reply(0xE5, 0xCE)}, true, DRIVER_KA, true, 1},
        {"21 C8 DA", DRIVER_DETECT_KA_MO, {Reply(0xC8, 0xDA)}, true, DRIVER_MO, false, 1},
        {"22 C8 ED", DRIVER_DETECT_KAD_MOD, {Reply(0xC8, 0xED)}, true, DRIVER_MOD, true, 1},
        {"22 E6 EF", DRIVER_DETECT_KAD_MOD, {Reply(0xE6, 0xEF)}, true, DRIVER_KAD, false, 1},
        {"23 E9 55", DRIVER_DETECT_KAPD, {Reply(0xE9, 0x55)}, true, DRIVER_KAPD1, true, 1},
        {"23 EA AF", DRIVER_DETECT_KAPD, {Reply(0xEA, 0xAF)}, true, DRIVER_KAPD2, false, 1},
        {"23 E5 CC stays", DRIVER_DETECT_KAPD, {Reply(0xE5, 0xCC)}, true, DRIVER_DETECT_KAPD, true, 1},
        {"first reply decides", DRIVER_DETECT_KA_MO, {Reply(0xC8, 0x00), Reply(0xE5, 0xEF)}, true, DRIVER_MO, false, 2},
        {"unknown code resends", DRIVER_DETECT_KA_MO, {Reply(0x00, 0xCE), Reply(0xE8, 0xA5)}, true, DRIVER_KA, true, 2},
        {"silence resends", DRIVER_DETECT_KA_MO, {}, false, DRIVER_DETECT_KA_MO, false, CHECK_DEV_TYPE_MAX_TRIES},
        {"unplugged", DRIVER_DETECT_KA_MO, {Reply(0x00, 0x00), Bytes()}, false, DRIVER_DETECT_KA_MO, false, 2},
    };
    // Each row gives the starting family, the scripted replies, and then the expected result,
    // family after, hand flag and number of connect writes. The silent board must be written
    // CHECK_DEV_TYPE_MAX_TRIES times and fail. The unplugged board fails after two writes, when
    // its empty reply closes it.
    for (const Case& c : cases) {
        // A silent board is given up after the bound; replies are instant here.
        CScriptedDevice device(c.type, c.replies);
        // Set to the opposite of the expected value, so the check passes only if CheckDevType
        // writes the flag itself.
        device.m_bHadHand = !c.hand; // must be overwritten
        EXPECT_EQ(c.result, device.CheckDevType()) << c.name;
        EXPECT_EQ(c.typeAfter, device.m_info.driverType) << c.name;
        // The hand flag is only compared when the handshake succeeds; failed rows give no
        // expectation for it.
        if (c.result) {
            EXPECT_EQ(c.hand, device.m_bHadHand) << c.name;
        }
        // ASSERT stops this row's loop before comparing writes when the count is off.
        ASSERT_EQ(c.writes, device.m_writes.size()) << c.name;
        for (const Bytes& written : device.m_writes)
            EXPECT_EQ(connect, written) << c.name;
    }
}

TEST(DeviceBase, FactoryAndLocationComparison)
{
    tagDevice_Info info;
    info.devType = static_cast<DeviceType>(3);
    // A devType cast from 3 yields no device from the factory.
    EXPECT_EQ(nullptr, CDeviceBase::CreateDevice(info));

    char location[] = "0x1130000";
    tagDevice_Info mine = CScriptedDevice::MakeInfo(DRIVER_ZIW);
    mine.location = location;
    CScriptedDevice device(mine);
    location[2] = '2'; // the device keeps its own copy of the text
    tagDevice_Info other;
    other.vid = 0x9999;
    other.location = "0x1130000";
    // Matching goes by location text, and the vid of the other record is ignored.
    EXPECT_TRUE(device.CheckDevInfo(other)) << "vendor ids do not matter";
    other.location = "0x1140000";
    EXPECT_FALSE(device.CheckDevInfo(other));
    // A null location in the other record never matches.
    other.location = nullptr;
    EXPECT_FALSE(device.CheckDevInfo(other));
}

class ReceiveQueue : public ::testing::Test
{
protected:
    // Each test starts from an empty queue. TearDown puts DATASIZE back to 8 because these tests
    // change that global report size.
    void SetUp() override { HidQueueReset(); }
    void TearDown() override { DATASIZE = 8; }

    static Bytes Report(int size, int number)
    {
        // Every byte holds the report's number, so a taken report shows which push it came from.
        Bytes report(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i)
            report[static_cast<size_t>(i)] = static_cast<unsigned char>(number);
        return report;
    }
};

// The queue holds 64 KiB: more than 1,000 reports of every family's size.
TEST_F(ReceiveQueue, KeepsWholeReportsAndPushesOutTheOldest)
{
    struct Case
    {
        int size, pushed, firstKept, keptCount;
    } cases[] = {
        {64, 1025, 2, 1024}, // reports 2 to 1025: 65,536 bytes
        {10, 6555, 3, 6553}, // the newest 6,553: a further 10 bytes would pass 65,536
        {18, 3640, 1, 3640}, // 65,520 bytes: all fit
        {8, 8193, 2, 8192},  {8, 5, 1, 5},
    };
    // Worked rows with the 65,536-byte capacity: 64-byte reports fit 1,024 times, so pushing 1,025
    // drops report 1. For 10 bytes, 6,553 reports are 65,530 bytes, so of 6,555 pushed the first
    // two go. For 18 bytes, 3,640 reports are 65,520 bytes, so none go.
    for (const Case& c : cases) {
        HidQueueReset();
        DATASIZE = c.size;
        for (int i = 1; i <= c.pushed; ++i) {
            Bytes report = Report(c.size, i);
            HidQueuePush(report.data(), c.size);
        }
        EXPECT_EQ(c.keptCount * c.size, g_bufLen) << c.size;
        // The queue keeps a zero byte just past its data.
        EXPECT_EQ(0, g_buf[g_bufLen]);
        Bytes got(static_cast<size_t>(c.size));
        for (int k = 0; k < c.keptCount; ++k) {
            // A take with timeout 0 returns one whole report of c.size bytes, oldest first.
            ASSERT_EQ(c.size, HidQueueTake(got.data(), c.size, 0));
            EXPECT_EQ(Report(c.size, c.firstKept + k), got) << c.size << " report " << k;
        }
        // Taking every kept report leaves the queue empty.
        EXPECT_EQ(0, g_bufLen);
    }
}

TEST_F(ReceiveQueue, ReportLargerThanWhatIsQueuedReplacesItWhenItDoesNotFitBeside)
{
    struct Case
    {
        int firstSize, taken, size;
    } cases[] = {
        {1, 0, RECEIVE_QUEUE_CAPACITY}, // one byte queued, then a report of the whole capacity
        {40000, 39000, 65000},          // the rest of a partly taken report, then one that does not fit beside
    };
    // With 65,536 bytes of room: the first row queues 1 byte and then pushes a whole-capacity
    // report, 65,537 in all. The second row leaves 1,000 untaken bytes, and 1,000 + 65,000 =
    // 66,000 also passes the capacity. In both rows only the new report is left.
    for (const Case& c : cases) {
        HidQueueReset();
        DATASIZE = c.firstSize;
        Bytes first = Report(c.firstSize, 1);
        HidQueuePush(first.data(), c.firstSize);
        // Taking part of the first report leaves its tail queued, which is what the new report
        // must replace.
        Bytes got(static_cast<size_t>(c.taken));
        if (c.taken > 0) {
            ASSERT_EQ(c.taken, HidQueueTake(got.data(), c.taken, 0));
        }
        // The report size is switched before the second push, since pushes of other lengths are
        // dropped.
        DATASIZE = c.size;
        Bytes report = Report(c.size, 2);
        HidQueuePush(report.data(), c.size);
        ASSERT_EQ(c.size, g_bufLen) << c.size;
        EXPECT_EQ(0, g_buf[g_bufLen]);
        got.resize(static_cast<size_t>(c.size));
        ASSERT_EQ(c.size, HidQueueTake(got.data(), c.size, 0));
        EXPECT_EQ(report, got) << c.size;
    }
}

// Drops are counted and told once per burst, at the first take after it,
// so that a user can tell that touches were lost.
TEST_F(ReceiveQueue, CountsDropsAndTellsEachBurstOnce)
{
    DATASIZE = 64;
    // With 64-byte reports the queue holds 1,024 of them. Rows: 0 queued + 1,027 pushed drops 3;
    // 1,023 + 1 just fits; 1,023 + 5 drops 4.
    const int FULL = RECEIVE_QUEUE_CAPACITY / 64;
    const struct
    {
        int queued, pushed; // reports already queued, then pushed
        long dropped;
    } cases[] = {
        {0, FULL + 3, 3},
        {FULL - 1, 1, 0}, // just fits: no burst, no line
        {FULL - 1, 5, 4},
    };
    Bytes got(64);
    for (const auto& c : cases) {
        HidQueueReset();
        for (int i = 0; i < c.queued; ++i) {
            Bytes report = Report(64, i);
            HidQueuePush(report.data(), 64);
        }
        // Read after the queued reports, so the difference counts only the burst that follows.
        const long before = HidQueueDropped();
        for (int i = 0; i < c.pushed; ++i) {
            Bytes report = Report(64, i);
            HidQueuePush(report.data(), 64);
        }
        EXPECT_EQ(c.dropped, HidQueueDropped() - before) << c.queued << "+" << c.pushed;

        // The first take after the burst tells it, as a warning; the next
        // one does not.
        testing::internal::CaptureStderr();
        // Two takes: the first must carry the warning line, and the second must add none.
        ASSERT_EQ(64, HidQueueTake(got.data(), 64, 0));
        ASSERT_EQ(64, HidQueueTake(got.data(), 64, 0));
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.dropped == 0) {
            EXPECT_EQ("", log);
            continue;
        }
        // The log must begin with the "<4>" prefix that marks a warning.
        EXPECT_EQ(0u, log.find("<4>")) << "a warning: " << log;
        const std::string line = "dropped " + std::to_string(c.dropped) + " reports: the driver fell behind by ";
        const size_t at = log.find(line);
        ASSERT_NE(std::string::npos, at) << log;
        // The first and last "dropped" are at the same place only when the word appears once.
        EXPECT_EQ(log.find("dropped"), log.rfind("dropped")) << "one line per burst: " << log;
        EXPECT_NE(std::string::npos, log.find(" ms\n", at)) << log;
    }
}

TEST_F(ReceiveQueue, DropsReportsOfOtherLengths)
{
    DATASIZE = 64;
    Bytes shortReport = Report(63, 1), longReport = Report(65, 2), good = Report(64, 3);
    HidQueuePush(shortReport.data(), 63);
    HidQueuePush(longReport.data(), 65);
    HidQueuePush(good.data(), 64);
    Bytes got(64);
    // Only the 64-byte report was queued; the 63- and 65-byte ones left no bytes.
    ASSERT_EQ(64, g_bufLen);
    ASSERT_EQ(64, HidQueueTake(got.data(), 64, 0));
    EXPECT_EQ(good, got);
}

TEST_F(ReceiveQueue, WaitsOnceForAReport)
{
    DATASIZE = 64;
    Bytes got(64);

    // Nothing comes: 0 after the wait.
    EXPECT_EQ(0, HidQueueTake(got.data(), 64, 50));

    // A consumer in a (long) wait: a report wakes it and is returned, and
    // closing wakes it with -1.
    auto waitingTake = [&](const std::function<void()>& then) {
        // -2 is none of the values HidQueueTake returns in this test (64, 0 and -1), so it marks
        // "still waiting".
        std::atomic<int> result{-2};
        // A ten-minute timeout, so within the five-second checks only a push or a close can end
        // the wait.
        std::thread consumer([&] { result = HidQueueTake(got.data(), 64, 600000); });
        // Waits until the consumer is blocked, so the push or close happens during its wait rather
        // than before it.
        EXPECT_TRUE(WaitUntil([] { return HidQueueWaiting() == 1; }, 5000)) << "the consumer does not wait";
        then();
        const bool woken = WaitUntil([&] { return result != -2; }, 5000);
        if (!woken)
            HidQueueClose(); // lets the consumer go
        consumer.join();
        EXPECT_TRUE(woken) << "the consumer stayed in its wait";
        return result.load();
    };
    const Bytes report = Report(64, 9);
    EXPECT_EQ(64, waitingTake([&] { HidQueuePush(report.data(), 64); }));
    EXPECT_EQ(report, got);
    // After a close, a waiting take returns -1. The next test's SetUp resets the queue.
    EXPECT_EQ(-1, waitingTake([] { HidQueueClose(); }));
}

TEST(HidDescriptor, CountsMainItems)
{
    struct Case
    {
        const char* name;
        Bytes desc;
        int inputs, outputs, features, collections;
        bool malformed;
    } cases[] = {
        // Usage page, usage, collection, report id 1, 64 x 8 bits input, end.
        {"input only",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95,
          0x3F, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x09, 0x01, 0x81, 0x02, 0xC0},
         1,
         0,
         0,
         1,
         false},
        {"input and output",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02, 0x75, 0x08, 0x95,
          0x3F, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xB1, 0x02, 0xC0},
         1,
         1,
         1,
         1,
         false},
        {"long item skipped", {0xFE, 0x02, 0x10, 0x91, 0x02, 0x91, 0x02}, 0, 1, 0, 0, false},
        {"four-byte data", {0x27, 0xFF, 0xFF, 0x00, 0x00, 0x92, 0x02, 0x00}, 0, 1, 0, 0, false},
        {"cut short", {0x81, 0x02, 0x92, 0x02}, 1, 0, 0, 0, true},
        {"cut long item", {0xFE}, 0, 0, 0, 0, true},
        {"empty", {}, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        // The rows follow the HID short-item prefix: 0x81, 0x91 and 0xB1 are input, output and
        // feature items, 0xA1 opens a collection, and the low two bits give 0, 1, 2 or 4 data
        // bytes. A long item, 0xFE, gives its own data size, so 0xFE 0x02 0x10 skips two bytes and
        // leaves one output. An item whose data runs past the end, or a bare 0xFE, marks the walk
        // malformed but keeps what was counted before it.
        HidDescriptorSummary s = WalkHidDescriptor(c.desc.data(), c.desc.size());
        EXPECT_EQ(c.inputs, s.inputs) << c.name;
        EXPECT_EQ(c.outputs, s.outputs) << c.name;
        EXPECT_EQ(c.features, s.features) << c.name;
        EXPECT_EQ(c.collections, s.collections) << c.name;
        EXPECT_EQ(c.malformed, s.malformed) << c.name;
    }
}

TEST(HidInterfaceChoice, ZiwNeedsAnOutputReport)
{
    HidDescriptorSummary inputOnly, withOutput;
    inputOnly.inputs = 1;
    withOutput.inputs = withOutput.outputs = 1;
    // ZIW takes the first interface that has an output report, and -1 when none has one.
    EXPECT_EQ(1, SelectHidInterface(DRIVER_ZIW, {inputOnly, withOutput}));
    EXPECT_EQ(0, SelectHidInterface(DRIVER_ZIW, {withOutput, inputOnly}));
    EXPECT_EQ(-1, SelectHidInterface(DRIVER_ZIW, {inputOnly, inputOnly}));
    // Other families take interface 0 whatever it holds; an empty list gives -1.
    EXPECT_EQ(0, SelectHidInterface(DRIVER_KA, {inputOnly, withOutput}));
    EXPECT_EQ(-1, SelectHidInterface(DRIVER_KA, {}));
}

TEST(ReportFramer, AssemblesWholeReportsFromAStream)
{
    std::vector<Bytes> reports;
    CReportFramer framer(4);
    auto collect = [&](const unsigned char* r, int n) { reports.emplace_back(r, r + n); };
    const Bytes stream = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4};
    // Merged and split in every way: one call, then pieces of 3, 5 and 6.
    framer.Feed(stream.data(), 10, collect);
    // With 4-byte reports, the first 10 bytes yield two reports and keep 2 bytes. These 4 complete
    // report 3 and keep 4,4 for the next feed.
    framer.Feed(stream.data() + 10, 4, collect);
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ(Bytes({1, 1, 1, 1}), reports[0]);
    EXPECT_EQ(Bytes({2, 2, 2, 2}), reports[1]);
    EXPECT_EQ(Bytes({3, 3, 3, 3}), reports[2]);
    const Bytes rest = {4, 4};
    // The two kept bytes and these two make report 4, so a report may span any number of feeds.
    framer.Feed(rest.data(), 2, collect);
    ASSERT_EQ(4u, reports.size());
    EXPECT_EQ(Bytes({4, 4, 4, 4}), reports[3]);
}

TEST(BusPosition, HubRuleAndLocationText)
{
    struct HubCase
    {
        int vid, pid, hubVid, hubPid;
        bool passes;
    } hubCases[] = {
        {0x1477, 0x1223, 0x1314, 0x1055, true},  {0x1477, 0x1223, 0x1d6b, 0x0002, false},
        {0x1477, 0x1223, -1, -1, false},         {0x1314, 0x1101, 0x1314, 0x1055, true},
        {0x1314, 0x1103, 0x1d6b, 0x0002, false}, {0x0006, 0xBEEF, 0x1314, 0x1056, false},
        {0x046d, 0xc077, 0x1d6b, 0x0002, true}, // any other device: no rule
    };
    // In these rows, the 0x1477 and 0x1314 boards pass only behind the 0x1314:0x1055 hub, and -1
    // (no hub) fails. The 0x046d device passes behind any hub.
    for (const HubCase& c : hubCases)
        EXPECT_EQ(c.passes, PassesHubRule(c.vid, c.pid, c.hubVid, c.hubPid)) << std::hex << c.vid << ":" << c.pid;

    struct LocationCase
    {
        const char* sysName;
        bool valid;
        const char* text;
    } locationCases[] = {
        {"1-1.3", true, "0x1130000"},
        {"1-1", true, "0x1100000"},
        {"3-2.4.1", true, "0x3241000"},
        {"2-10", true, "0x2a00000"},
        {"usb1", false, ""},
        {"1-1.3:1.0", false, ""},
        {"1-", false, ""},
        {"", false, ""},
        {"7777777770-6", false, ""},
        {"1-4294967299", false, ""}, // numbers beyond int
    };
    // The sysfs name "bus-port.port..." gives the bus as the top byte and each port as one hex
    // digit below it. For example, "1-1.3" becomes 0x01130000, shown as "0x1130000", and "2-10"
    // puts port 10 as digit a. Root hubs, interface names, empty ports, empty text and numbers
    // past int are refused.
    for (const LocationCase& c : locationCases) {
        int bus = 0;
        std::vector<int> ports;
        ASSERT_EQ(c.valid, ParseUsbSysName(c.sysName, bus, ports)) << c.sysName;
        if (c.valid) {
            EXPECT_EQ(c.text, UsbLocationText(UsbLocationId(bus, ports))) << c.sysName;
        }
    }
    EXPECT_EQ(0x01130000u, UsbLocationId(1, {1, 3}));
    // The text is lower-case hex with no leading zeros.
    EXPECT_EQ("0xfa", UsbLocationText(0xFA));
}

} // namespace

// Rows of the settings file's device table: what parses, and why a row is
// skipped.
TEST(DeviceTableRows, ParseOrSayWhy)
{
    struct Case
    {
        // A row is a list of attribute name and value pairs, in any order.
        CConfigXML::Row row;
        bool ok;
        tagDevice_Info want; // when ok: vid, pid, devType, baudRate, driverType
        const char* why;     // when not ok: a part of the reason
    };
    auto info = [](int vid, int pid, DeviceType transport, int baud, tagDriverType type) {
        tagDevice_Info i;
        i.vid = vid;
        i.pid = pid;
        i.devType = transport;
        i.baudRate = baud;
        i.driverType = type;
        return i;
    };
    // Numbers take decimal, 0x or 0X forms. TRANSPORT defaults to HID and BAUD to 0 when absent. A
    // trailing character, a bare prefix, a sign, a PID over 0xFFFF, a hex DRIVER, an unknown
    // DRIVER value or TRANSPORT name, a misspelt attribute, or a missing PID or DRIVER each
    // refuses the row.
    const Case cases[] = {
        {{{"VID", "0x1477"}, {"PID", "0x1224"}, {"TRANSPORT", "HID"}, {"DRIVER", "10"}},
         true,
         info(0x1477, 0x1224, DEVICE_HID, 0, DRIVER_VUQG),
         ""},
        {{{"DRIVER", "23"}, {"PID", "4660"}, {"VID", "0XFFFF"}},
         true,
         info(0xFFFF, 4660, DEVICE_HID, 0, DRIVER_DETECT_KAPD),
         ""},
        {{{"VID", "0x10c4"}, {"PID", "0xea60"}, {"TRANSPORT", "COM"}, {"DRIVER", "7"}, {"BAUD", "115200"}},
         true,
         info(0x10C4, 0xEA60, DEVICE_COM, 115200, DRIVER_VUG),
         ""},
        {{{"VID", "0x1477"}, {"PID", "0x10000"}, {"DRIVER", "10"}}, false, {}, "PID \"0x10000\""},
        {{{"VID", "0x1477"}, {"PID", "-1"}, {"DRIVER", "10"}}, false, {}, "PID \"-1\""},
        {{{"VID", "0x"}, {"PID", "1"}, {"DRIVER", "10"}}, false, {}, "VID \"0x\""},
        {{{"VID", "12abc"}, {"PID", "1"}, {"DRIVER", "10"}}, false, {}, "VID \"12abc\""},
        {{{"VID", "1"}, {"PID", "1"}, {"DRIVER", "20"}}, false, {}, "DRIVER \"20\""},
        {{{"VID", "1"}, {"PID", "1"}, {"DRIVER", "0x10"}}, false, {}, "DRIVER \"0x10\""},
        {{{"VID", "1"}, {"PID", "1"}, {"DRIVER", "24"}}, false, {}, "DRIVER \"24\""},
        {{{"VID", "1"}, {"PID", "1"}, {"DRIVER", "12"}, {"TRANSPORT", "USB"}}, false, {}, "TRANSPORT \"USB\""},
        {{{"VID", "1"}, {"PID", "1"}, {"DRIVER", "12"}, {"BAUD", "9600 "}}, false, {}, "BAUD \"9600 \""},
        {{{"VID", "1"}, {"PDI", "1"}, {"DRIVER", "12"}}, false, {}, "unknown attribute PDI"},
        {{{"VID", "1"}, {"DRIVER", "12"}}, false, {}, "PID is missing"},
        {{{"VID", "1"}, {"PID", "1"}}, false, {}, "DRIVER is missing"},
    };
    for (const Case& c : cases) {
        tagDevice_Info got;
        // A value no row yields, to check that a refused row leaves the record untouched.
        got.vid = -7;
        std::string why;
        SCOPED_TRACE(testing::PrintToString(c.row));
        // On failure, why must name the attribute and quote its value, so the row can be found in
        // the file.
        ASSERT_EQ(c.ok, ParseDeviceRow(c.row, got, why)) << why;
        if (c.ok) {
            EXPECT_EQ(c.want.vid, got.vid);
            EXPECT_EQ(c.want.pid, got.pid);
            EXPECT_EQ(c.want.devType, got.devType);
            EXPECT_EQ(c.want.baudRate, got.baudRate);
            EXPECT_EQ(c.want.driverType, got.driverType);
        } else {
            EXPECT_NE(std::string::npos, why.find(c.why)) << why;
            EXPECT_EQ(-7, got.vid) << "a refused row leaves the record alone";
        }
    }
}

// From a settings text: rows in file order, without the ones that do not
// parse or repeat ids already in the table or an earlier row; other
// sections' elements of the same name are not rows.
TEST(DeviceTableRows, ReadFromTheSettingsFile)
{
    const std::string text = "<Config><Global><Device VID=\"1\" PID=\"1\" DRIVER=\"12\" /></Global>"
                             "<DeviceTable>"
                             "<Device VID=\"0x1477\" PID=\"0x1240\" DRIVER=\"12\" />"
                             "<Device VID=\"0x1477\" PID=\"0x1223\" DRIVER=\"10\" />" // the shipped board's ids
                             "<Device VID=\"0x1477\" PID=\"zz\" DRIVER=\"10\" />"
                             "<Other VID=\"0x1477\" PID=\"0x1250\" DRIVER=\"0\" />"
                             "<Device VID=\"0x1477\" PID=\"0x1240\" DRIVER=\"0\" />" // repeats the first row
                             "<Device VID=\"0x1477\" PID=\"0x1231\" DRIVER=\"23\" />"
                             "</DeviceTable></Config>";
    CConfigXML config;
    ASSERT_TRUE(config.openText(text.data(), text.size()));
    tagDevice_Info shipped;
    shipped.vid = 0x1477;
    shipped.pid = 0x1223;
    // Of the five DeviceTable Device rows, the one with the shipped board's ids, the one with PID
    // "zz" and the repeat of 0x1240 are dropped. The Global element and the Other element are not
    // rows, which leaves 0x1240 and 0x1231 in file order. The repeat of 0x1240 carries DRIVER 0,
    // but the first row's DRIVER 12 is kept.
    const std::vector<tagDevice_Info> rows = ReadDeviceRows(config, {shipped});
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(0x1240, rows[0].pid);
    EXPECT_EQ(DRIVER_NE, rows[0].driverType);
    EXPECT_EQ(0x1231, rows[1].pid);
    EXPECT_EQ(DRIVER_DETECT_KAPD, rows[1].driverType);
}

namespace {

// Every board of the device table has its access and input rules.
TEST(UdevRule, CoversEveryBoardOfTheTable)
{
    // The rules file is read from the source tree path given by SKRIB_SOURCE_DIR.
    std::ifstream in(SKRIB_SOURCE_DIR "/platform/linux/udev/70-skribziw.rules");
    ASSERT_TRUE(in.good());
    std::string rules((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // A notifier with no host whose Start and Stop do nothing, used only so that Init builds the
    // device table.
    class CTable : public CSkribNotifyBase
    {
    public:
        CTable() : CSkribNotifyBase(nullptr) {}
        bool Start() override { return false; }
        void Stop() override {}
    } table;
    ASSERT_TRUE(table.Init());
    ASSERT_FALSE(table.Devices().empty());
    for (const tagDevice_Info& board : table.Devices()) {
        char id[32];
        // Ids are printed as four upper-case hex digits after 0003, the HID bus type for USB. For
        // example, vid 0x1477 and pid 0x1223 give KERNELS=="0003:1477:1223.*".
        snprintf(id, sizeof id, "KERNELS==\"0003:%04X:%04X.*\"", board.vid, board.pid);
        // Each board needs both a hidraw line granting uaccess and an input line that also tells
        // libinput to ignore the device, written exactly as searched.
        EXPECT_NE(std::string::npos, rules.find(std::string("SUBSYSTEM==\"hidraw\", ") + id + ", TAG+=\"uaccess\""))
            << id;
        EXPECT_NE(std::string::npos, rules.find(std::string("SUBSYSTEM==\"input\", ") + id +
                                                ", TAG+=\"uaccess\", ENV{LIBINPUT_IGNORE_DEVICE}=\"1\""))
            << id;
    }
}

} // namespace

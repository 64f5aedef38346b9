/*
 * Turns point lists into frames, frames into encoded input reports stamped on a timeline, and
 * timelines into timed writes. CBoardScript holds a reference to its encoder, so the encoder must
 * outlive the script; each report it adds takes the current timeline end as its offset and pushes
 * that end one report interval later. CTimelineFeeder hands each report to its sink only after the
 * pacer reaches that report's offset. COutputReportReader goes the other way: it keeps the bytes
 * of an unfinished report between calls until a whole output report is there.
 */
#include "tools/sim/BoardSim.h"

#include "protocol/ReportRecording.h"

#include "tools/sim/KaReportEncoder.h"
#include "tools/sim/MoReportEncoder.h"
#include "tools/sim/NeReportEncoder.h"
#include "tools/sim/VuReportEncoder.h"
#include "tools/sim/VuqReportEncoder.h"
#include "tools/sim/ZiwReportEncoder.h"

#include <algorithm>
#include <cmath>

// Clearing rawStatus makes the encoder fall back to the family's usual release code. Positions are
// kept, so the release is reported where the contact last was.
SimFrame Released(const SimFrame& frame)
{
    SimFrame lifted = frame;
    for (SimContact& c : lifted.contacts) {
        c.down = false;
        c.rawStatus = -1;
    }
    return lifted;
}

// Names must match exactly, case included. Any other name gives null, which the caller has to
// check before use.
std::unique_ptr<CReportEncoder> CReportEncoder::Create(const std::string& family)
{
    if (family == "ZIW")
        return std::make_unique<CZiwReportEncoder>();
    if (family == "KA")
        return std::make_unique<CKaReportEncoder>(KA_FAMILY_KA);
    if (family == "KAPD")
        return std::make_unique<CKaReportEncoder>(KA_FAMILY_KAPD);
    if (family == "MO")
        return std::make_unique<CMoReportEncoder>(MO_FAMILY_MO);
    if (family == "MOD")
        return std::make_unique<CMoReportEncoder>(MO_FAMILY_MOD);
    if (family == "NE")
        return std::make_unique<CNeReportEncoder>();
    if (family == "VUQ")
        return std::make_unique<CVuqReportEncoder>();
    if (family == "VU")
        return std::make_unique<CVuReportEncoder>();
    return nullptr;
}

// --- Point lists --------------------------------------------------------------

std::vector<SimPoint> Stroke(SimPoint from, SimPoint to, int steps)
{
    std::vector<SimPoint> points;
    if (steps < 1)
        return points;
    points.reserve(static_cast<size_t>(steps));
    points.push_back(from);
    for (int i = 1; i < steps; ++i) {
        // When steps is 1 the loop body never runs, so there is no division by zero. Example: from
        // (0,0) to (10,0) in 3 steps gives t = 0.5 and then 1, so x = 5 and then 10; the last
        // point is always `to`.
        const double t = static_cast<double>(i) / (steps - 1);
        // std::lround rounds halves away from zero. Example: 0 to 3 in 3 steps gives x = 1.5,
        // which becomes 2.
        points.push_back({static_cast<int>(std::lround(from.x + (to.x - from.x) * t)),
                          static_cast<int>(std::lround(from.y + (to.y - from.y) * t))});
    }
    return points;
}

std::vector<SimPoint> Polyline(const std::vector<SimPoint>& corners, int stepsPerSegment)
{
    std::vector<SimPoint> points;
    if (corners.empty())
        return points;
    points.push_back(corners.front());
    for (size_t i = 1; i < corners.size(); ++i) {
        // Asks for one point more than stepsPerSegment because the segment's first point is the
        // corner already pushed and is skipped. Example: corners a, b, c with 2 steps give 1 + 2 +
        // 2 = 5 points. With 0 or fewer steps, each segment has at most its start, so only the
        // first corner remains.
        std::vector<SimPoint> segment = Stroke(corners[i - 1], corners[i], stepsPerSegment + 1);
        if (segment.size() > 1)
            points.insert(points.end(), segment.begin() + 1, segment.end());
    }
    return points;
}

SimFigure RectangleFigure(SimPoint a, SimPoint b, int stepsPerSide)
{
    // The fifth corner closes the outline back at `a`. Adjacent sides share their corner point,
    // which is harmless because each side is drawn as a separate touch.
    const SimPoint corners[5] = {a, {b.x, a.y}, b, {a.x, b.y}, a};
    SimFigure figure;
    for (int i = 0; i < 4; ++i)
        figure.push_back(Stroke(corners[i], corners[i + 1], stepsPerSide + 1));
    return figure;
}

std::vector<SimFrame> TouchFrames(const std::vector<SimPath>& contacts, size_t maxContacts, int releases)
{
    std::vector<SimFrame> frames;
    const size_t count = std::min(contacts.size(), maxContacts);
    size_t steps = 0;
    for (size_t i = 0; i < count; ++i)
        steps = std::max(steps, contacts[i].points.size());
    if (steps == 0)
        return frames;

    for (size_t step = 0; step < steps; ++step) {
        SimFrame frame;
        for (size_t i = 0; i < count; ++i) {
            const SimPath& path = contacts[i];
            // The min() keeps a finished path at its last point. The size() - 1 is reached only
            // for a non-empty path; an empty path sends position (0,0) with down false.
            const SimPoint at = path.points.empty() ? SimPoint() : path.points[std::min(step, path.points.size() - 1)];
            SimContact c = Touching(at, path.size1, path.size2);
            c.down = !path.points.empty();
            frame.contacts.push_back(c);
        }
        frames.push_back(frame);
    }
    // With releases at 0 or below, the touch ends without any lifted frame.
    const SimFrame lifted = Released(frames.back());
    for (int i = 0; i < releases; ++i)
        frames.push_back(lifted);
    return frames;
}

// --- Timelines ----------------------------------------------------------------

CBoardScript::CBoardScript(const CReportEncoder& encoder, int reportRateHz)
    : m_encoder(encoder), m_interval(std::chrono::microseconds(std::lround(1e6 / std::max(reportRateHz, 1))))
{}

void CBoardScript::Frame(const SimFrame& frame)
{
    Report(m_encoder.Encode(frame));
}

void CBoardScript::Report(const SimBytes& report)
{
    // The report takes the current end as its offset. Moving end forward makes it the next
    // report's time. Example: at 100 Hz the interval is 10000 µs, so reports land at 0, 10000,
    // 20000 and so on.
    m_timeline.reports.push_back({m_timeline.end, report});
    m_timeline.end += m_interval;
}

void CBoardScript::Touch(const std::vector<SimPath>& contacts, int releases)
{
    // Paths beyond the encoder's contact count are dropped; for the KA families that leaves only
    // the first path.
    for (const SimFrame& frame : TouchFrames(contacts, static_cast<size_t>(m_encoder.MaxContacts()), releases))
        Frame(frame);
}

void CBoardScript::Figure(const SimFigure& strokes, int size1, int size2, int releases)
{
    // Each stroke ends with its own release frames, and no extra silence is added between strokes.
    for (const std::vector<SimPoint>& stroke : strokes)
        Touch({SimPath{stroke, size1, size2}}, releases);
}

void CBoardScript::Silence(std::chrono::microseconds quiet)
{
    // Zero and negative durations are ignored, so end never moves back and offsets never decrease.
    if (quiet.count() > 0)
        m_timeline.end += quiet;
}

// --- Playing ------------------------------------------------------------------

bool CMemorySink::Write(const SimBytes& bytes)
{
    // Never fails.
    m_writes.push_back(bytes);
    return true;
}

int CTimelineFeeder::Play(const SimTimeline& timeline)
{
    int written = 0;
    for (const SimTimedReport& report : timeline.reports) {
        // Short-circuit evaluation means no write is attempted once the pacer says stop. Returning
        // at this point skips the final wait for the timeline's end.
        if (!m_pacer.WaitUntil(report.at) || !m_sink.Write(report.bytes))
            return written;
        ++written;
    }
    // The result of this wait is ignored because the count is already final.
    m_pacer.WaitUntil(timeline.end);
    return written;
}

// --- What the driver writes ---------------------------------------------------

void COutputReportReader::Feed(const std::uint8_t* data, std::size_t len,
                               const std::function<void(const SimBytes&)>& onReport)
{
    const size_t size = static_cast<size_t>(m_encoder.OutputReportSize());
    while (len > 0) {
        // Takes only what completes the current report. A merged write therefore yields several
        // reports, while a split one leaves the rest in m_partial. Example: with size 10, 4 bytes
        // pending and 15 bytes fed, 6 bytes finish one report and 9 stay pending.
        const size_t take = std::min(len, size - m_partial.size());
        m_partial.insert(m_partial.end(), data, data + take);
        data += take;
        len -= take;
        if (m_partial.size() == size) {
            SimBytes report;
            // The swap hands the bytes over and leaves m_partial empty for the next report.
            report.swap(m_partial);
            onReport(report);
        }
    }
}

std::string HexBytes(const SimBytes& bytes)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            text += ' ';
        // High nibble first, then low, so 0x2A becomes "2a".
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0xF];
    }
    return text;
}

SimBytes VendorReportDescriptor(std::uint8_t inputId, std::uint8_t outputId, std::uint8_t payload)
{
    SimBytes d = {
        0x06, 0x00,    0xFF, // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,          // Usage (1)
        0xA1, 0x01,          // Collection (Application)
        0x15, 0x00,          //   Logical Minimum (0)
        0x26, 0xFF,    0x00, //   Logical Maximum (255)
        0x75, 0x08,          //   Report Size (8 bits)
        0x85, inputId,       //   Report ID
        0x09, 0x02,          //   Usage (2)
        0x95, payload,       //   Report Count
        0x81, 0x02,          //   Input (Data, Variable, Absolute)
    };
    // With outputId 0 the descriptor declares only the input report.
    if (outputId != 0)
        d.insert(d.end(), {
                              0x85, outputId, //   Report ID
                              0x09, 0x03,     //   Usage (3)
                              0x95, payload,  //   Report Count
                              0x91, 0x02,     //   Output (Data, Variable, Absolute)
                          });
    d.push_back(0xC0); // End Collection
    return d;
}

SimTimeline TimelineFromRecording(const tagRecording& recording)
{
    SimTimeline timeline;
    if (recording.reports.empty())
        return timeline;
    // Offsets are measured from the first report. Example: atUs values 5000 and 5800 become 0 and
    // 800.
    const long long first = recording.reports.front().atUs;
    for (const tagRecordedReport& r : recording.reports)
        timeline.reports.push_back({std::chrono::microseconds(r.atUs - first), r.bytes});
    // The timeline ends at its last report, with no interval after it.
    timeline.end = timeline.reports.back().at;
    return timeline;
}

/*
 * Collects one device point per calibration target from raw board reports and stores the finished
 * run. InitPara clears the state and checks the run. ReceiveData gathers a touch's samples in
 * m_data and, on the report after them, reduces them to one point with GoodData or, failing that,
 * DealData. The last point goes to SaveConfig. EndTouch must come between touches, since a
 * finished point blocks further reports until then.
 */
#include "calib/OrientProcess.h"

#include "calib/Conversion.h"
#include "config/ConfigXML.h"
#include "platform/linux/SkribLog.h"

#include <wx/utils.h>

#include <cmath>

namespace {

// A sample further than this many standard deviations from the mean, on
// either axis, is an outlier.
constexpr double OUTLIER_LIMIT = 1.95;
// At least this share of the samples must survive the outlier rejection.
constexpr double KEPT_SHARE = 0.65;
// The pause after a store, in microseconds.
constexpr unsigned long SAVE_PAUSE_US = 500;

} // namespace

// m_nSkip reads m_strName, not the moved-from name; this works because m_strName is declared
// before m_nSkip in the class.
COrientProcess::COrientProcess(wxString name) : m_strName(std::move(name)), m_nSkip(m_strName == "SkribWorkVU" ? 12 : 8)
{
    for (wxRealPoint& p : m_dots)
        p = wxRealPoint(0.0, 0.0);
    for (wxPoint& p : m_data)
        p = wxPoint(0, 0);
}

COrientProcess::~COrientProcess() = default;

bool COrientProcess::InitPara(int dotNum, State_Type state)
{
    return InitPara(dotNum, state, ReadSampleCount(m_strName));
}

int COrientProcess::ReadSampleCount(const wxString& name)
{
    // A result of 0 is refused by InitPara, being below ORIENT_DATA_MIN.
    int size = 0;
    CConfigXML config;
    config.open(CONFIG_FILE);
    config.readInt(name.mb_str(), "Constants", "ORIENT_RECV_DATA_SIZE", size, 0);
    config.close();
    return size;
}

bool COrientProcess::InitPara(int dotNum, State_Type state, int size)
{
    // Cleared before the checks, so a refused run also leaves no samples, points or progress
    // behind.
    for (wxRealPoint& p : m_dots)
        p = wxRealPoint(0.0, 0.0);
    for (wxPoint& p : m_data)
        p = wxPoint(0, 0);
    m_nRecvNum = 0;
    m_bPointDone = false;
    m_nCurDot = 0;
    m_nRecvSize = size;

    // 25 points are refused for STATE_ORIENT (capped at CONVERSION_DOT_MAX) but accepted for
    // STATE_HOTKEY.
    const int maxDots = state == STATE_ORIENT ? CONVERSION_DOT_MAX : ORIENT_DOT_MAX;
    const bool accepted = (state == STATE_ORIENT || state == STATE_HOTKEY) && dotNum >= 1 && dotNum <= maxDots &&
                          size >= ORIENT_DATA_MIN && size <= ORIENT_DATA_MAX;
    if (!accepted) {
        // Idle: with no points to collect every report is ignored.
        SkribLog("calibration of %d points with %d samples each refused (1 to %d points, %d to %d samples)", dotNum,
                 size, maxDots, ORIENT_DATA_MIN, ORIENT_DATA_MAX);
        m_nDotNum = 0;
        m_state = STATE_NORMAL;
        return false;
    }
    m_nDotNum = dotNum;
    m_state = state;
    return true;
}

bool COrientProcess::ReceiveData(int x, int y)
{
    const int n = m_nRecvSize, s = m_nSkip;
    // With n = 10 and s = 8, reports 0 to 7 are dropped and reports 8 to 17 fill m_data[0] to
    // m_data[9]. Report 18 falls through and finishes the point. When idle, m_nDotNum is 0, so
    // every report is ignored here.
    if (m_nRecvNum < n + s && m_nCurDot < m_nDotNum) {
        if (m_nRecvNum >= s)
            m_data[m_nRecvNum - s] = wxPoint(x, y);
        ++m_nRecvNum;
        return false;
    }
    // After the last point m_nCurDot equals m_nDotNum, so later reports stop here; true is
    // returned once per run.
    if (m_bPointDone || m_nCurDot >= m_nDotNum)
        return false;

    // The first report after the samples finishes the point.
    if (!GoodData())
        DealData();
    if (m_advise)
        m_advise("fin");
    ++m_nCurDot;
    if (m_nCurDot == m_nDotNum) {
        SaveConfig(m_state);
        return true;
    }
    // Set only for points before the last; it holds off the rest of the touch until EndTouch.
    m_bPointDone = true;
    return false;
}

bool COrientProcess::GoodData()
{
    const int n = m_nRecvSize;
    double sumX = 0, sumY = 0;
    for (int i = 0; i < n; ++i) {
        sumX += m_data[i].x;
        sumY += m_data[i].y;
    }
    const double mx = sumX / n, my = sumY / n;
    SkribLog("avg_x = %f, avg_y = %f", mx, my);

    double dx = 0, dy = 0;
    for (int i = 0; i < n; ++i) {
        dx += (m_data[i].x - mx) * (m_data[i].x - mx);
        dy += (m_data[i].y - my) * (m_data[i].y - my);
    }
    SkribLog("dx=%f, dy=%f", dx, dy);
    // Divides by n - 1, which the minimum of three samples keeps above zero.
    const double sx = std::sqrt(dx / (n - 1)), sy = std::sqrt(dy / (n - 1));
    SkribLog("sx=%f, sy=%f", sx, sy);

    // An axis without spread rejects nothing.
    double keptX = 0, keptY = 0;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const bool outX = sx > 0 && std::fabs(m_data[i].x - mx) / sx > OUTLIER_LIMIT;
        const bool outY = sy > 0 && std::fabs(m_data[i].y - my) / sy > OUTLIER_LIMIT;
        if (outX || outY) {
            SkribLog("error data %d", i);
            continue;
        }
        keptX += m_data[i].x;
        keptY += m_data[i].y;
        ++kept;
    }
    // (At most about half the samples can lie that far out, so kept > 0.)
    if (kept > 0)
        m_dots[m_nCurDot] = wxRealPoint(keptX / kept, keptY / kept);
    // With n = 10 this is true only for 7 or 8 kept samples: at least 6.5 must stay and at least
    // two must go. With no outlier at all, the caller falls back to DealData.
    if (kept < KEPT_SHARE * n)
        return false;
    return kept <= n - 2;
}

void COrientProcess::DealData()
{
    const int n = m_nRecvSize;
    int sumX = 0, sumY = 0;
    int minX = m_data[0].x, maxX = m_data[0].x, minY = m_data[0].y, maxY = m_data[0].y;
    for (int i = 0; i < n; ++i) {
        const wxPoint& p = m_data[i];
        sumX += p.x;
        sumY += p.y;
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // Drops one smallest and one largest value per axis: x samples 1, 2, 3, 10 give (16 - 10 - 1)
    // / 2 = 2.5.
    m_dots[m_nCurDot] = wxRealPoint(static_cast<double>(sumX - maxX - minX) / (n - 2),
                                    static_cast<double>(sumY - maxY - minY) / (n - 2));
}

void COrientProcess::SaveConfig(State_Type state)
{
    // Only a complete screen or hot-key run is passed on.
    if (m_nCurDot != m_nDotNum || m_nDotNum < 1 || (state != STATE_ORIENT && state != STATE_HOTKEY))
        return;
    tagOrientRun run;
    run.state = state;
    run.dotNum = m_nDotNum;
    for (int i = 0; i < m_nDotNum && i < ORIENT_DOT_MAX; ++i)
        run.dots[i] = m_dots[i];
    // With a store set, the run goes to it instead of the file; otherwise StoreRun writes it
    // during this call.
    if (m_store)
        m_store(run);
    else
        StoreRun(m_strName, run);
}

bool COrientProcess::StoreRun(const wxString& name, const tagOrientRun& run, std::string* why)
{
    // A run with nothing to store returns true, so false means a failed write or save.
    if (run.dotNum < 1 || run.dotNum > ORIENT_DOT_MAX)
        return true;
    const char* element = run.state == STATE_ORIENT ? "coordinate" : run.state == STATE_HOTKEY ? "HOTKEY" : nullptr;
    if (!element)
        return true;
    const wxCharBuffer section = name.mb_str();
    CConfigXML config;
    bool written = false, saved = false;
    std::string reason;
    if (config.open(CONFIG_FILE)) {
        // A screen run writes its count first and its points only if that succeeded; a hot-key run
        // writes just the points, as "key".
        written = run.state == STATE_ORIENT ? config.writeInt(section, element, "dotNum", run.dotNum) &&
                                                  config.writeDot(section, element, "dot", run.dotNum, run.dots)
                                            : config.writeDot(section, element, "key", run.dotNum, run.dots);
        if (written)
            saved = config.save(&reason);
        else
            reason = std::string("\"" CONFIG_FILE "\" has no ") + section.data() + "/" + element;
    } else {
        reason = std::string("\"" CONFIG_FILE "\" ") + DescribeConfigLoad(config.LoadResult());
    }
    config.close();
    if (!saved)
        SkribLogWarning("calibration not stored: %s", reason.c_str());
    if (why)
        *why = reason;
    if (run.state == STATE_ORIENT) {
        for (int i = 0; i < run.dotNum; ++i)
            SkribLogDebug("(%f, %f)", run.dots[i].x, run.dots[i].y);
    }
    // The pause follows every store attempt, saved or not.
    wxMicroSleep(SAVE_PAUSE_US);
    return saved;
}

/*
 * Turns touches and key names into side-key actions. DealSidekey maps a touch inside a zone to
 * that zone's name. StartSoftKey pairs presses through the host's side-key timer into single and
 * double presses. OnTimer performs the single press of the pending key when the window ends or is
 * cut short. Codes, launches and timer requests all go through the host; without one they are
 * dropped and every press counts as a first press.
 */
#include "sidekey/SidekeyProcess.h"

#include "config/ConfigXML.h"
#include "core/SkribAppTypes.h"
#include "core/SoftLinkFlags.h"
#include "core/WorkHost.h"
#include "platform/linux/SkribLog.h"

#include <cmath>
#include <cstring>

namespace {

// Index i is zone i. The constructor copies these names into m_keys in this order, and a hit on
// zone i presses m_keys[i], so reordering changes what each zone sends.
const char* const ZONE_NAMES[SIDEKEY_ZONE_COUNT] = {
    "anew", "save", "prev", "next", "mous", "bpen", "rpen", "lpen", "gpen", "eare", "cust", "cusp", "orient", "board",
};

// Pen zones and the codes of their double press.
struct PenDouble
{
    const char* key;
    const char* code;
};
const PenDouble PEN_DOUBLES[] = {{"bpen", "bped"}, {"rpen", "rped"}, {"lpen", "lped"}, {"gpen", "gped"}};

} // namespace

CSidekeyProcess::CSidekeyProcess(bool hadHand, wxString name) : m_strName(std::move(name)), m_bHadHand(hadHand)
{
    for (const char* key : ZONE_NAMES)
        m_keys.Add(key);
    for (wxRealPoint& p : m_points)
        p = wxRealPoint(0.0, 0.0);
}

CSidekeyProcess::~CSidekeyProcess() = default;

void CSidekeyProcess::ReadEnable()
{
    SetEnable(ReadEnableSetting(m_strName));
}

void CSidekeyProcess::ReadConfig()
{
    // Starting from the zones in use lets a centre that the file lacks keep its current value.
    tagSidekeyZones zones = Zones();
    ReadZones(m_strName, zones);
    SetZones(zones);
    SkribLog("side keys: zones %s, half side %d", m_bEnable ? "on" : "off", m_nPointSize);
}

bool CSidekeyProcess::ReadEnableSetting(const wxString& name)
{
    int enable = 0;
    CConfigXML config;
    config.open(CONFIG_FILE);
    config.readInt(name.mb_str(), "Flag", "Enable_Soft_Sidekey", enable, 0);
    config.close();
    return enable != 0;
}

void CSidekeyProcess::ReadZones(const wxString& name, tagSidekeyZones& zones)
{
    int size = 0, enable = 0;
    const wxCharBuffer section = name.mb_str();
    CConfigXML config;
    config.open(CONFIG_FILE);
    config.readDot(section, "HOTKEY", "key", SIDEKEY_POINT_COUNT, zones.points);
    config.readInt(section, "Constants", "SIDEKEY_POINT_SIZE", size, 0);
    config.readInt(section, "Flag", "Enable_Soft_Sidekey", enable, 0);
    config.close();
    zones.pointSize = size;
    zones.enable = enable != 0;
}

tagSidekeyZones CSidekeyProcess::Zones() const
{
    tagSidekeyZones zones;
    for (int i = 0; i < SIDEKEY_POINT_COUNT; ++i)
        zones.points[i] = m_points[i];
    zones.pointSize = m_nPointSize;
    zones.enable = m_bEnable;
    return zones;
}

void CSidekeyProcess::SetZones(const tagSidekeyZones& zones)
{
    for (int i = 0; i < SIDEKEY_POINT_COUNT; ++i)
        m_points[i] = zones.points[i];
    m_nPointSize = zones.pointSize;
    SetEnable(zones.enable);
}

bool CSidekeyProcess::DealSidekey(int x, int y, int& handled)
{
    if (!m_bEnable)
        return false;
    // With a half side of 20 and a centre at (100, 200), x = 119 hits and x = 120 does not. A half
    // side of 0 or less never hits.
    const double s = m_nPointSize;
    for (int i = 0; i < SIDEKEY_ZONE_COUNT; ++i) {
        const wxRealPoint& a = m_points[i];
        const wxRealPoint& b = m_points[i + SIDEKEY_ZONE_COUNT];
        const bool hit =
            (std::fabs(x - a.x) < s && std::fabs(y - a.y) < s) || (std::fabs(x - b.x) < s && std::fabs(y - b.y) < s);
        if (!hit)
            continue;
        if (handled != 0)
            return true; // the touch already pressed its zone
        StartSoftKey(m_keys[static_cast<size_t>(i)]);
        handled = 1;
        return true;
    }
    return false;
}

void CSidekeyProcess::StartSoftKey(const wxString& key)
{
    SkribLog("side key %s", static_cast<const char*>(key.mb_str()));
    if (!TimerRunning()) {
        FirstPress(key);
        return;
    }
    if (key != m_strKey) {
        // Another key closes the pending key's window as a single press.
        StopTimer();
        OnTimer();
        FirstPress(key);
        return;
    }
    // For a second front press with the default code, the pair becomes elfd, since elfc was sent
    // at the first press. Otherwise the first press runs as a single press and this one opens a
    // new window.
    if (key == "front") {
        if (m_strFront == "elfc") {
            m_strKey = "";
            SendCode("elfd");
            StopTimer();
        } else {
            StopTimer();
            OnTimer();
            m_strKey = key;
            StartTimer();
        }
        return;
    }
    if (key == "back") {
        if (m_strBack == "elbc") {
            m_strKey = "";
            SendCode("elbd");
            StopTimer();
        } else {
            StopTimer();
            SendText(m_strBack);
            SendText(m_strBack);
            m_strKey = "";
        }
        Post(EVENT_START_BOARD_SOFT);
        return;
    }
    // Clearing the pending key before stopping the timer means no single press follows the double
    // press.
    for (const PenDouble& pen : PEN_DOUBLES) {
        if (key == pen.key) {
            m_strKey = "";
            SendCode(pen.code);
            StopTimer();
            return;
        }
    }
    // Any other repeated key counts as two single presses: the first runs now, and the second
    // waits for a new window.
    StopTimer();
    OnTimer();
    m_strKey = key;
    StartTimer();
}

void CSidekeyProcess::FirstPress(const wxString& key)
{
    // The default pen codes go out immediately on the first press, so a double press sends elfc
    // then elfd, or elbc then elbd.
    if (key == "front" && m_strFront == "elfc")
        SendCode("elfc");
    if (key == "back" && m_strBack == "elbc")
        SendCode("elbc");
    m_strKey = key;
    StartTimer();
}

void CSidekeyProcess::OnTimer()
{
    const wxString& key = m_strKey;
    // An empty pending key, left by a double press, does nothing here.
    if (key.empty())
        return;
    if (key == "orient") {
        Post(EVENT_START_ORIENT);
    } else if (key == "board") {
        Post(EVENT_START_BOARD_SOFT);
    } else if (key == "front") {
        if (m_strFront != "elfc")
            SendText(m_strFront);
    } else if (key == "back") {
        // The right click is skipped while g_bOnBoard is set, and also when no callback was given.
        if (!g_bOnBoard && m_rightClick)
            m_rightClick();
        if (m_strBack != "elbc")
            SendText(m_strBack);
    } else {
        SendText(key);
    }
}

void CSidekeyProcess::SendCode(const char* code)
{
    // Sends strlen bytes, without the terminating zero.
    if (m_pHost)
        m_pHost->OnSend(code, static_cast<int>(strlen(code)));
}

void CSidekeyProcess::SendText(const wxString& text)
{
    // The text in the locale's multibyte form, as many bytes as that form
    // has: a text that does not convert sends nothing.
    const wxCharBuffer bytes = text.mb_str();
    if (m_pHost && bytes.length() > 0)
        m_pHost->OnSend(bytes.data(), static_cast<int>(bytes.length()));
}

void CSidekeyProcess::Post(int event)
{
    if (m_pHost)
        m_pHost->CreateEvent(event);
}

// Without a host the window never counts as open.
bool CSidekeyProcess::TimerRunning()
{
    return m_pHost && m_pHost->IsSidekeyTimerRunning();
}

void CSidekeyProcess::StopTimer()
{
    if (m_pHost)
        m_pHost->StopSidekeyTimer();
}

void CSidekeyProcess::StartTimer()
{
    // Starting is only a request posted to the application. The host's running check reports the
    // window as open from the post onward, before the main thread has handled it.
    Post(EVENT_SIDEKEY_TIMER);
}

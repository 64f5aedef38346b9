// Fuzz target: the bytes as the settings file, through the path the driver
// takes with the file's bytes: the bounds, the XML library, then the reads
// the driver and its components make (the settings port, the process ids,
// every family's values and point lists), the writes it makes, and the text
// a save would write.
//
// Invariants trapped on:
// - the measure of the text never comes out below the nesting and the
//   attribute count the library built (also from a document it gave up on),
//   so nothing beyond the bounds reaches the library's recursion;
// - a cycle over the text loads exactly when the text is accepted;
// - string reads stay inside their 20-byte buffers and end in a zero;
// - the settings port is one a companion can find (1 to 65535);
// - a real point that is read is finite;
// - a text that save() would write reads back, with the written values.
#include "config/ConfigXML.h"
#include "config/DotAttribute.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <tinyxml.h>

namespace {

const char* const FAMILIES[] = {"SkribWorkZIW", "SkribWorkKAPD", "SkribWorkVU", "SkribWorkMO",
                                "SkribWorkMOD", "SkribWorkNE",   "SkribWorkVUQ"};

struct IntRead
{
    const char* element;
    const char* attribute;
};

const IntRead FAMILY_INTS[] = {
    {"coordinate", "dotNum"},
    {"Constants", "LIMIT_COUNT"},
    {"Constants", "LIMIT_MOVE"},
    {"Constants", "ORIENT_RECV_DATA_SIZE"},
    {"Constants", "SIDEKEY_POINT_SIZE"},
    {"Flag", "Is_Had_Hand"},
    {"Flag", "Enable_Soft_Sidekey"},
    {"Flag", "Is_SpeedFirst"},
    {"Flag", "bKeyPen"},
    {"DriverSet", "VALUE1_T"},
    {"DriverSet", "VALUE2_T"},
    {"DriverSet", "GESTURE_T"},
    {"DriverSet", "VALUE1_S"},
    {"DriverSet", "VALUE2_S"},
    {"DriverSet", "GESTURE_S"},
    {"KAPANSET", "Is_Default"},
    {"KAPANSET", "FRONT"},
    {"KAPANSET", "BACK"},
    {"Pcb", "m_i96or100"},
    {"Pcb", "m_bSpecial_custom"},
    {"Pcb", "m_bHHalfPcb"},
    {"Pcb", "m_bVHalfPcb"},
    {"Pcb", "m_ihPcbNum"},
    {"Pcb", "m_ivPcbNum"},
};

// The screen calibration holds at most this many points, the hot-key zones
// always this many (as the conversion and the side keys read them).
constexpr int DOT_MAX = 20;
constexpr int KEY_COUNT = 28;
constexpr size_t TEXT_BUFFER = 20;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Deepest element and most attributes on one element of what the library
// built, walked without recursion; every attribute's text also goes through
// the point queries.
void Walk(const TiXmlNode* top, int& depth, int& attributes)
{
    depth = attributes = 0;
    int level = 0;
    const TiXmlNode* n = top->FirstChild();
    while (n) {
        if (const TiXmlElement* e = n->ToElement()) {
            if (level + 1 > depth)
                depth = level + 1;
            int count = 0;
            for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next(), ++count) {
                int x = 0, y = 0;
                QueryDotValue(a, &x, &y);
                double rx = 0.5, ry = 0.5;
                if (QueryRealDotValue(a, &rx, &ry) == TIXML_SUCCESS)
                    Check(std::isfinite(rx) && std::isfinite(ry));
            }
            if (count > attributes)
                attributes = count;
        }
        if (n->FirstChild()) {
            ++level;
            n = n->FirstChild();
            continue;
        }
        while (n != top && !n->NextSibling()) {
            n = n->Parent();
            --level;
        }
        n = n == top ? nullptr : n->NextSibling();
    }
}

void ReadText(CConfigXML& cfg, const char* section, const char* element, const char* attribute)
{
    char buffer[TEXT_BUFFER + 1];
    memset(buffer, 'G', sizeof buffer);
    buffer[0] = '\0';
    cfg.readStr(section, element, attribute, buffer, TEXT_BUFFER);
    Check(buffer[TEXT_BUFFER] == 'G');
    Check(memchr(buffer, '\0', TEXT_BUFFER) != nullptr);
}

void ReadPoints(CConfigXML& cfg, const char* section, const char* element, const char* prefix, int count)
{
    wxRealPoint points[KEY_COUNT];
    cfg.readDot(section, element, prefix, count, points);
    for (int i = 0; i < count; ++i)
        Check(std::isfinite(points[i].x) && std::isfinite(points[i].y));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);

    // The bounds and the library, as open() runs them on the file's bytes.
    TiXmlDocument doc;
    SettingsShape shape;
    const ConfigLoadResult result = ParseSettingsText(text, size, doc, &shape);
    int depth = 0, attributes = 0;
    Walk(&doc, depth, attributes);
    Check(depth <= shape.depth && attributes <= shape.attributes);
    Check(depth <= CONFIG_MAX_DEPTH && attributes <= CONFIG_MAX_ATTRIBUTES);
    Check(!DescribeConfigLoad(result).empty());

    CConfigXML cfg;
    Check(cfg.openText(text, size) == (result.status == CONFIG_LOADED));
    if (result.status != CONFIG_LOADED)
        return 0;

    // The reads: the application's, then each family's.
    const int port = ReadSettingsPort(cfg);
    Check(port >= 1 && port <= 65535);
    int value = 0;
    cfg.readInt("Global", "Pid", "Orient", value, 0);
    cfg.readInt("Global", "Pid", "BoardSer", value, 0);
    ReadText(cfg, "Global", "CurrentRun", "TYPE");
    for (const char* family : FAMILIES) {
        for (const IntRead& r : FAMILY_INTS)
            cfg.readInt(family, r.element, r.attribute, value, 0);
        ReadText(cfg, family, "Constants", "RC1");
        ReadText(cfg, family, "Constants", "RC2");
        int dotNum = 0;
        cfg.readInt(family, "coordinate", "dotNum", dotNum, 0);
        if (dotNum > DOT_MAX)
            dotNum = 0;
        ReadPoints(cfg, family, "coordinate", "dot", dotNum);
        ReadPoints(cfg, family, "HOTKEY", "key", KEY_COUNT);
        int x = 0, y = 0;
        cfg.readDot(family, "coordinate", "dot0", x, y);
    }

    // The writes of a start and of a calibration, then what a save would
    // write: it must read back with the values written.
    const int pid = static_cast<int>(size) + 1000;
    const bool recorded = cfg.writeInt("Global", "Pid", "BoardSer", pid);
    cfg.writeStr("Global", "CurrentRun", "TYPE", "SkribWorkZIW");
    cfg.writeInt("SkribWorkZIW", "Flag", "Is_Had_Hand", 1);
    const wxRealPoint dots[4] = {wxRealPoint(1310.72, 1310.72), wxRealPoint(1310.72, 31457.28),
                                 wxRealPoint(31457.28, 1310.72), wxRealPoint(31457.28, 31457.28)};
    cfg.writeInt("SkribWorkZIW", "coordinate", "dotNum", 4);
    cfg.writeDot("SkribWorkZIW", "coordinate", "dot", 4, dots);
    std::string saved;
    if (cfg.TextToSave(saved)) {
        CConfigXML again;
        Check(again.openText(saved.data(), saved.size()));
        int back = 0;
        Check(again.readInt("Global", "Pid", "BoardSer", back, 0) == recorded);
        Check(!recorded || back == pid);
    }
    return 0;
}

/*
 * Reads a family section's "KAPANSET" pen-button values from the settings file and turns them into
 * a front and a back code. The side keys get those codes. ReadPenSet yields the raw numbers,
 * ChoosePenCodes maps them to codes, and TakePenSet runs that mapping, logs the result and stores
 * it in the side keys.
 */
#include "work/PenSet.h"

#include "config/ConfigXML.h"
#include "platform/linux/SkribLog.h"
#include "sidekey/SidekeyProcess.h"

const char* const g_kapen_cmd[PEN_CMD_COUNT] = {"anew", "save", "prev", "next", "moue", "pend",
                                                "earh", "pend", "pend", "pend", "pend"};

tagPenSet ReadPenSet(const wxString& name)
{
    tagPenSet set;
    const wxScopedCharBuffer section = name.mb_str();
    CConfigXML config;
    if (config.open(CONFIG_FILE)) {
        config.readInt(section, "KAPANSET", "Is_Default", set.isDefault, 0);
        config.readInt(section, "KAPANSET", "FRONT", set.front, 0);
        config.readInt(section, "KAPANSET", "BACK", set.back, 0);
    }
    // close runs whether or not open succeeded. With no readable file the set keeps its zero
    // fields, which choose the table's first code for both buttons.
    config.close();
    return set;
}

void ChoosePenCodes(const tagPenSet& set, wxString& front, wxString& back)
{
    if (set.isDefault == 1) {
        front = "elfc";
        back = "elbc";
    } else if (set.isDefault == 0) {
        auto inTable = [](int index) { return index >= 0 && index < PEN_CMD_COUNT; };
        if (inTable(set.front) && inTable(set.back)) {
            front = g_kapen_cmd[set.front];
            back = g_kapen_cmd[set.back];
        }
    }
}

void TakePenSet(const tagPenSet& set, wxString& front, wxString& back, CSidekeyProcess* sidekey)
{
    ChoosePenCodes(set, front, back);
    SkribLog("front:%s back:%s", static_cast<const char*>(front.utf8_str()), static_cast<const char*>(back.utf8_str()));
    if (sidekey) {
        sidekey->m_strFront = front;
        sidekey->m_strBack = back;
    }
}

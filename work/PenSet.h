// The pen buttons' settings of the pen board families (KAPD, KA, NE): the
// table of codes they choose from, and the reading of "KAPANSET" in a
// family's section of the settings file. Written once for those families.
//
// Threads: ReadPenSet reads the settings file and touches nothing else, so
// that a work thread calls it before it takes its lock; ChoosePenCodes only
// computes; TakePenSet runs with the work thread's lock held (the side keys
// are used under it). The table is constant data.
#pragma once

#include <wx/string.h>

class CSidekeyProcess;

// The codes the pen settings choose from, by index.
constexpr int PEN_CMD_COUNT = 11;
extern const char* const g_kapen_cmd[PEN_CMD_COUNT];

// "KAPANSET" as the file holds it: a missing element or attribute reads 0.
struct tagPenSet
{
    int isDefault = 0; // "Is_Default"
    int front = 0;     // "FRONT": index into g_kapen_cmd
    int back = 0;      // "BACK"
};

// "KAPANSET" of section `name` of the settings file.
tagPenSet ReadPenSet(const wxString& name);

// The button codes that `set` gives, from those in use: "Is_Default" 1 the
// default codes "elfc" and "elbc"; 0 the table's codes when both indexes
// lie in the table, else both unchanged; any other value both unchanged.
void ChoosePenCodes(const tagPenSet& set, wxString& front, wxString& back);

// ChoosePenCodes, a diagnostic line with the codes, and the codes handed to
// the side keys (`sidekey` may be null).
void TakePenSet(const tagPenSet& set, wxString& front, wxString& back, CSidekeyProcess* sidekey);

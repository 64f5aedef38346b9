// The settings-file side of the fault campaigns: a writer that saves the
// settings file through the driver's own store in an endless loop (to be
// killed), and the checks that run afterwards.
//
//   skrib-save-campaign save FILE LOG       save forever: a calibration cycle
//                                            (coordinate dotNum and points),
//                                            then a process id cycle, each
//                                            with the next generation number;
//                                            "begin N" / "done N" go to LOG
//   skrib-save-campaign check FILE LOG PREV the file parses, holds one
//                                            generation throughout, and that
//                                            is the last one saved by the
//                                            writer that logged to LOG (or
//                                            PREV, what it held before) -
//                                            "old" - or the one that writer
//                                            had in flight - "new"; prints
//                                            the word and the generation
//   skrib-save-campaign clean FILE          the start's removal of stale
//                                            temporaries; prints the count
//   skrib-save-campaign same FILE1 FILE2    both load and hold the same
//                                            settings, except the driver's
//                                            process id entry
//
// Exit status 0 when the check holds; 1 and one line saying why otherwise.
#include "config/ConfigXML.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <tinyxml.h>

namespace {

const char* const SECTION = "SkribWorkZIW";
constexpr int DOTS = 9; // a 3 x 3 screen calibration

wxRealPoint DotOf(int generation, int i)
{
    return wxRealPoint(generation + i / 16.0, 1000.0 + i);
}

void Log(int fd, const char* what, int generation)
{
    char line[64];
    const int n = snprintf(line, sizeof line, "%s %d\n", what, generation);
    if (write(fd, line, static_cast<size_t>(n)) != n)
        _exit(3);
}

// One cycle of the driver's kind; false when the file did not open.
bool SaveCycle(const char* file, int generation)
{
    CConfigXML cfg;
    if (!cfg.open(file))
        return false;
    bool written;
    if (generation % 2 == 0) {
        wxRealPoint dots[DOTS];
        for (int i = 0; i < DOTS; ++i)
            dots[i] = DotOf(generation, i);
        written = cfg.writeInt(SECTION, "coordinate", "dotNum", DOTS) &&
                  cfg.writeInt(SECTION, "coordinate", "generation", generation) &&
                  cfg.writeDot(SECTION, "coordinate", "dot", DOTS, dots);
    } else {
        written = cfg.writeInt("Global", "Pid", "BoardSer", generation);
    }
    if (written)
        cfg.save();
    cfg.close();
    return written;
}

int Save(const char* file, const char* log)
{
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return 1;
    // Carry on from what the file holds.
    int generation = 0;
    {
        CConfigXML cfg;
        if (cfg.open(file)) {
            int pid = 0, calib = 0;
            cfg.readInt("Global", "Pid", "BoardSer", pid, 0);
            cfg.readInt(SECTION, "coordinate", "generation", calib, 0);
            generation = std::max(pid, calib);
        }
    }
    for (;;) {
        ++generation;
        Log(fd, "begin", generation);
        if (!SaveCycle(file, generation)) {
            fprintf(stderr, "generation %d: the file did not open or lacks its elements\n", generation);
            return 1;
        }
        Log(fd, "done", generation);
    }
}

// The generation the file holds (0 for the shipped file), or -1 with the
// reason.
int GenerationOf(CConfigXML& cfg, std::string& why)
{
    int pid = -1, calib = -1, dotNum = -1;
    cfg.readInt("Global", "Pid", "BoardSer", pid, -1);
    cfg.readInt(SECTION, "coordinate", "generation", calib, -1);
    cfg.readInt(SECTION, "coordinate", "dotNum", dotNum, -1);
    if (calib > 0) {
        // Calibration and points written in one save: all of one generation.
        wxRealPoint dots[DOTS];
        for (auto& d : dots)
            d = wxRealPoint(NAN, NAN);
        cfg.readDot(SECTION, "coordinate", "dot", DOTS, dots);
        for (int i = 0; i < DOTS; ++i) {
            const wxRealPoint want = DotOf(calib, i);
            if (dotNum != DOTS || std::fabs(dots[i].x - want.x) > 1e-6 || std::fabs(dots[i].y - want.y) > 1e-6) {
                why = "calibration point " + std::to_string(i) + " is not of generation " + std::to_string(calib);
                return -1;
            }
        }
    }
    // Process id cycles have odd generations, calibration cycles even ones.
    if (pid > 0 && pid % 2 == 0) {
        why = "process id " + std::to_string(pid) + " is no process id cycle's";
        return -1;
    }
    return std::max({pid, calib, 0});
}

int Check(const char* file, const char* log, int previous)
{
    CConfigXML cfg;
    if (!cfg.open(file)) {
        printf("bad: %s\n", DescribeConfigLoad(cfg.LoadResult()).c_str());
        return 1;
    }
    std::string why;
    const int generation = GenerationOf(cfg, why);
    if (generation < 0) {
        printf("bad: %s\n", why.c_str());
        return 1;
    }
    int begun = previous, done = previous;
    std::ifstream in(log);
    std::string what;
    int n = 0;
    while (in >> what >> n)
        (what == "done" ? done : begun) = n;
    if (generation == done || (begun == done + 1 && generation == begun)) {
        printf("%s %d\n", generation == done ? "old" : "new", generation);
        return 0;
    }
    printf("bad: the file holds generation %d, the last save done was %d, the one begun %d\n", generation, done, begun);
    return 1;
}

// Every element and attribute of one document in the other with the same
// value, except Global/Pid/BoardSer; walked without recursion.
bool Contains(const TiXmlNode* a, const TiXmlNode* b, std::string& why)
{
    const TiXmlNode* x = a->FirstChild();
    const TiXmlNode* y = b->FirstChild();
    int level = 0;
    while (x) {
        if (!y || x->Type() != y->Type() || (x->ToElement() && strcmp(x->Value(), y->Value()) != 0)) {
            why = std::string("differs at ") + x->Value();
            return false;
        }
        if (const TiXmlElement* e = x->ToElement()) {
            const bool pid = strcmp(e->Value(), "Pid") == 0 && level == 2;
            for (const TiXmlAttribute* at = e->FirstAttribute(); at; at = at->Next()) {
                const char* other = y->ToElement()->Attribute(at->Name());
                if (!(pid && strcmp(at->Name(), "BoardSer") == 0) && (!other || strcmp(other, at->Value()) != 0)) {
                    why = std::string(e->Value()) + "/" + at->Name() + " differs";
                    return false;
                }
            }
        }
        if (x->FirstChild()) {
            x = x->FirstChild();
            y = y->FirstChild();
            ++level;
            continue;
        }
        while (x != a && !x->NextSibling()) {
            x = x->Parent();
            y = y->Parent();
            --level;
        }
        if (x == a)
            break;
        x = x->NextSibling();
        y = y->NextSibling();
    }
    return true;
}

int Same(const char* first, const char* second)
{
    TiXmlDocument docs[2];
    const char* files[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        std::ifstream in(files[i], std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const ConfigLoadResult r = ParseSettingsText(text.data(), text.size(), docs[i]);
        if (r.status != CONFIG_LOADED) {
            printf("bad: %s %s\n", files[i], DescribeConfigLoad(r).c_str());
            return 1;
        }
    }
    std::string why;
    if (!Contains(&docs[0], &docs[1], why) || !Contains(&docs[1], &docs[0], why)) {
        printf("bad: %s\n", why.c_str());
        return 1;
    }
    printf("same\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "save" && argc == 4)
        return Save(argv[2], argv[3]);
    if (mode == "check" && argc == 5)
        return Check(argv[2], argv[3], atoi(argv[4]));
    if (mode == "clean" && argc == 3) {
        printf("%d\n", CConfigXML::RemoveStaleTemporaries(argv[2]));
        return 0;
    }
    if (mode == "same" && argc == 4)
        return Same(argv[2], argv[3]);
    fprintf(stderr, "usage: %s save FILE LOG | check FILE LOG PREV | clean FILE | same FILE1 FILE2\n", argv[0]);
    return 2;
}

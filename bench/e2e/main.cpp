// skrib-bench: the end-to-end benchmarks of the driver, in one run.
//
// The real SkribZIW serves a simulated ZIW board on a mock bus (umockdev:
// the board's node is a pseudo-terminal whose other end this program
// writes), on a private Xvfb. A second X client, a window over the whole
// screen, stamps the pointer events that the reports cause. Each report
// carries a sequence number twice: in its position (the driver's own
// conversion maps every number of the run to a pixel of its own) and, with
// a clock stamp, in bytes the driver ignores.
//
// The baseline, skrib-bench-direct, reads the same node and calls XTest at
// once; it and the driver take turns on the node, on the same display, in
// the same run.
//
//   latency   one report at a time; write -> motion seen by the observer
//   cost      CPU (user + system) of the consumer per report, 1,000/s
//   rate      8,000 reports/s: delivered, lost, reordered; CPU per report
//   memory    resident memory of a fresh driver, during a long 1,000/s run;
//             a bare wx application on the same display for reference
//   idle      wake-ups of the driver with no board, with a silent board
//             and after an unplug
//   load      (only when --only names it) 1,000/s for --load-seconds and
//             8,000/s for --load-rate-seconds, driver and baseline, each
//             with a CPU-bound process on every core beside it
//
// The settings: RC1 1, RC2 0 (no smoothing: the pointer lands on the
// converted position of each report), GESTURE_T 0 (every touch presses at
// once, no reports held back).
//
// usage: skrib-bench --driver PATH --direct PATH --barewx PATH
//                    [--short] [--table FILE] [--details FILE] [--logs DIR]
//                    [--only machine,latency,cost,rate,memory,idle,load]
//                    [--rate-seconds N] [--memory-seconds N] [--idle-seconds N]
//                    [--load-seconds N] [--load-rate-seconds N]
// Exit status 0 when every benchmark produced its figures (no thresholds).
#include "bench/e2e/Bench.h"
#include "bench/e2e/BenchOutput.h"
#include "tools/mock/MockBoard.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool ParseSettings(int argc, char** argv, Settings& s)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--short") {
            s.quick = true;
            s.latencyBlocks = 1;
            s.latencySamples = 50;
            s.latencyWarmup = 10;
            s.costSeconds = 2;
            s.rateSeconds = 2;
            s.memorySeconds = 4;
            s.memorySampleSeconds = 1;
            s.idleSeconds = 2;
            s.loadSeconds = 2;
            s.loadRateSeconds = 2;
        } else if (a == "--driver")
            s.driver = value();
        else if (a == "--direct")
            s.direct = value();
        else if (a == "--barewx")
            s.barewx = value();
        else if (a == "--table")
            s.table = value();
        else if (a == "--details")
            s.details = value();
        else if (a == "--logs")
            s.logs = value();
        else if (a == "--only")
            s.only = value();
        else if (a == "--rate-seconds")
            s.rateSeconds = atoi(value().c_str());
        else if (a == "--memory-seconds")
            s.memorySeconds = atoi(value().c_str());
        else if (a == "--idle-seconds")
            s.idleSeconds = atoi(value().c_str());
        else if (a == "--load-seconds")
            s.loadSeconds = atoi(value().c_str());
        else if (a == "--load-rate-seconds")
            s.loadRateSeconds = atoi(value().c_str());
        else if (a == "--latency-samples")
            s.latencySamples = atoi(value().c_str());
        else
            return false;
    }
    // The programs start in the working folder: absolute paths.
    for (std::string* program : {&s.driver, &s.direct, &s.barewx}) {
        char* full = realpath(program->c_str(), nullptr);
        if (!full) {
            fprintf(stderr, "skrib-bench: %s: %s\n", program->c_str(), strerror(errno));
            return false;
        }
        *program = full;
        free(full);
    }
    return !s.driver.empty() && !s.direct.empty() && !s.barewx.empty() && s.rateSeconds > 0 && s.memorySeconds > 0 &&
           s.idleSeconds > 0 && s.latencySamples > 0 && s.loadSeconds > 0 && s.loadRateSeconds > 0;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!ParseSettings(argc, argv, settings)) {
        fprintf(
            stderr,
            "usage: skrib-bench --driver PATH --direct PATH --barewx PATH [--short] [--table FILE]\n"
            "                   [--details FILE] [--logs DIR] [--only PHASES] [--rate-seconds N] [--memory-seconds N]\n"
            "                   [--idle-seconds N] [--latency-samples N] [--load-seconds N] [--load-rate-seconds N]\n");
        return 2;
    }
    if (!RunUnderMockPreload(argv))
        return 1;
    if (!settings.details.empty())
        g_details = fopen(settings.details.c_str(), "w");
    bool ok = false;
    std::string table;
    {
        CBench bench(settings);
        std::string error;
        if (!bench.Setup(error))
            Note("set-up failed: %s", error.c_str());
        else
            ok = bench.Run();
        table = bench.Table().Markdown();
    }
    printf("%s", table.c_str());
    if (!settings.table.empty()) {
        FILE* f = fopen(settings.table.c_str(), "w");
        if (f) {
            fputs(table.c_str(), f);
            fclose(f);
        }
    }
    if (g_details)
        fclose(g_details);
    if (!ok)
        fprintf(stderr, "bench: some benchmarks produced no figures\n");
    return ok ? 0 : 1;
}

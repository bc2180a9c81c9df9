// Renders one case of EngineCases.h for a number of seconds, for instruction counts: only
// `zarnik_count_measured` renders the counted frames, so callgrind can collect just that call:
//
//   valgrind --tool=callgrind --toggle-collect=zarnik_count_measured build/bench/zarnik_engine_count PAD
//
// Arguments: case (PAD, BASS, LEAD or IDLE), seconds (2), host rate (48000), "exact" for the high
// quality (anything else for the normal one), and the widest vector lanes to use (4, 2 or 1; the
// processor's widest by default). Prints the number of frames and the lane width measured.

#include "bench/EngineCases.h"
#include "engine/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((noinline)) void zarnik_count_measured(zarnik_bench::CaseRun& run, long frames)
{
    run.render(frames);
}

int main(int argc, char** argv)
{
    int which = -1;
    for (int c = 0; c < 4 && argc > 1; ++c)
        if (std::strcmp(argv[1], zarnik_bench::caseName(c)) == 0) which = c;
    if (which < 0)
    {
        std::fprintf(stderr, "usage: %s PAD|BASS|LEAD|IDLE [seconds] [rate] [exact|fast] [lanes]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    const double rate = argc > 3 ? std::atof(argv[3]) : 48000.0;
    const bool exact = argc > 4 && std::strcmp(argv[4], "exact") == 0;
    if (argc > 5) zarnik::lanes::limit(std::atoi(argv[5]));
    zarnik_bench::CaseRun run(which, rate, exact);
    const long frames = run.frames(seconds);
    zarnik_count_measured(run, frames);
    float peak = 0.0f;
    for (int i = 0; i < zarnik_bench::CaseRun::kBlock; ++i) peak = std::max(peak, std::abs(run.output()[i]));
    std::printf("%s frames=%ld lanes=%d last-block-peak=%g\n", zarnik_bench::caseName(which), frames,
                zarnik::lanes::width(), static_cast<double>(peak));
    return 0;
}

// The renderer's argument parser: the input split at zero bytes into arguments. It accepts or
// returns a message; what it accepts is within the limits the renderer relies on.

#include "FuzzSupport.h"

#include "cli/RenderOptions.h"

#include <cmath>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zarnik_fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input split at zero bytes, as a shell hands the renderer its arguments.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i)
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    std::vector<const char*> argv;
    for (const auto& p : parts) argv.push_back(p.c_str());
    juce::StringArray args;
    if (zarnik_render::argumentsOf(static_cast<int>(argv.size()), argv.data(), args).isNotEmpty()) return 0;
    zarnik_render::Options options;
    const auto error = zarnik_render::parseOptions(args, options);
    if (error.isNotEmpty() || options.help || options.listParams) return 0;
    zarnik_fuzz::require(options.sampleRate >= 8000.0 && options.sampleRate <= 768000.0);
    zarnik_fuzz::require(options.blockSize >= 1 && options.blockSize <= 65536);
    zarnik_fuzz::require(options.tailSeconds >= 0.0 && options.tailSeconds <= 600.0);
    if (options.seconds)
        zarnik_fuzz::require(*options.seconds > 0.0 && *options.seconds <= zarnik_render::kMaxSeconds);
    zarnik_fuzz::require(options.tempo >= 20.0 && options.tempo <= 999.0);
    for (const auto& [id, value] : options.engineWrites) zarnik_fuzz::require(std::isfinite(value));
    return 0;
}

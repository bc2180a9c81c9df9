// The renderer's argument parser: the input split at zero bytes into arguments. It accepts or
// returns a message; what it accepts is within the limits the renderer relies on.

#include "FuzzSupport.h"

#include "cli/RenderOptions.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zarnik_fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    juce::StringArray args;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
        if (i == size || data[i] == 0)
        {
            args.add(juce::String::fromUTF8(reinterpret_cast<const char*>(data + start),
                                            static_cast<int>(i - start)));
            start = i + 1;
        }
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

// libFuzzer entry for the picture resolution readers; tests/platform/run-fuzzer runs it, and the
// test suite runs fuzzResolution() over the regression inputs.
#include "FuzzInputs.h"
#include "ImageResolution.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

int fuzzResolution(const std::uint8_t* data, std::size_t size)
{
    // The first frames walk the TIFF directory chain; frame 0 is what every other format has.
    for (int frame : {0, 1, 7})
        ImageResolution::read(data, size, frame);
    // Frame after frame, each walk going on from where the last one stopped, as the same frames
    // read from the start give.
    ImageResolution::Place place;
    for (int frame : {0, 1, 2, 7}) {
        const ImageResolution::Dpi on = ImageResolution::read(data, size, frame, &place);
        const ImageResolution::Dpi fresh = ImageResolution::read(data, size, frame);
        if (!(on.x == fresh.x && on.y == fresh.y) && !(on.x != on.x && fresh.x != fresh.x))
            __builtin_trap();
    }
    return 0;
}

#ifdef QM_FUZZ_TARGET
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzResolution(data, size);
}
#endif

// The session-block reader on any bytes: no crash, no read past the data (under the sanitizers),
// and a state it takes is saved as a block that it takes again and saves the same way.
#include "FuzzCheck.h"

#include "engine/EngineParams.h"
#include "processor/SessionState.h"
#include "processor/spaces/PlaceSettings.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) SessionState::maxBlockBytes + 1)
        return 0;

    const auto state = SessionState::read (size > 0 ? data : nullptr, (int) size);

    if (! state.isObject())
        return 0;

    // What a restore reads natively.
    (void) varToDouble (state["kbShift"], 0.0);
    (void) parsePlace (state["place"], PlaceSettings{});

    juce::MemoryBlock saved;
    SessionState::write (state, saved);
    GORRAKIN_FUZZ_CHECK (saved.getSize() <= (size_t) SessionState::maxBlockBytes, "a taken state saves as a block within the limit");

    const auto again = SessionState::read (saved.getData(), (int) saved.getSize());
    GORRAKIN_FUZZ_CHECK (again.isObject(), "a taken state loads again from its saved block");

    juce::MemoryBlock savedAgain;
    SessionState::write (again, savedAgain);
    GORRAKIN_FUZZ_CHECK (savedAgain == saved, "a reloaded state saves the same bytes");
    return 0;
}

// limit-block SAMPLE_RATE BLOCK IN.f32 OUT.f32
//
// Runs the processor's output limiter, prepared for SAMPLE_RATE, over a stereo signal in blocks of
// BLOCK samples, to compare against another implementation sample by sample.
//
// IN.f32 and OUT.f32: raw little-endian float32, the whole left channel followed by the whole right
// channel (2 x length floats). The output has the input's length (it is the input delayed by the
// look-ahead, limited). Exit status 0 on success, 1 on a read or write failure, 2 on bad usage.

#include "processor/spaces/Limiter.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

int main (int argc, char* argv[])
{
    if (argc != 5)
    {
        std::cerr << "usage: limit-block SAMPLE_RATE BLOCK IN.f32 OUT.f32\n";
        return 2;
    }

    const double sampleRate = juce::String (argv[1]).getDoubleValue();
    const int block = juce::String (argv[2]).getIntValue();
    if (! (sampleRate > 0 && std::isfinite (sampleRate)) || block < 1)
    {
        std::cerr << "limit-block: bad rate or block size\n";
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto inFile = cwd.getChildFile (juce::String::fromUTF8 (argv[3]));
    const auto outFile = cwd.getChildFile (juce::String::fromUTF8 (argv[4]));

    juce::MemoryBlock data;
    if (! inFile.loadFileAsData (data) || data.getSize() % 8 != 0)
    {
        std::cerr << "limit-block: cannot read " << inFile.getFullPathName() << "\n";
        return 1;
    }

    const auto n = (int) (data.getSize() / 8);
    std::vector<float> left ((size_t) n), right ((size_t) n);
    juce::MemoryInputStream in (data, false);
    for (auto& v : left)
        v = in.readFloat();
    for (auto& v : right)
        v = in.readFloat();

    Limiter limiter;
    limiter.prepare (sampleRate);
    for (int at = 0; at < n; at += block)
        limiter.process (left.data() + at, right.data() + at, std::min (block, n - at));

    outFile.deleteFile();
    juce::FileOutputStream out (outFile);
    bool ok = out.openedOk();
    for (const auto* ch : { &left, &right })
        for (const float v : *ch)
            ok = ok && out.writeFloat (v);
    out.flush();
    if (! ok || out.getStatus().failed())
    {
        std::cerr << "limit-block: cannot write " << outFile.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}

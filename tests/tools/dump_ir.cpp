// dump-ir OUT_DIR
//
// Writes the native impulse response of every space at 48000 Hz for each (size, bright) in
// (1, 0.5), (1, 2), (2, 0.5), (2, 2), to compare against another implementation sample by sample.
//
// Each response goes to OUT_DIR/<index>_<size>_<bright>.f32 (index 0 to 25 in table order, e.g.
// "3_2_0.5.f32"): raw little-endian float32, the whole left channel followed by the whole right
// channel, so the file holds 2 x length floats. OUT_DIR/index.json lists every file as
// {"index", "name", "size", "bright", "sampleRate", "length", "file"}, length in samples per channel.
// OUT_DIR is created when missing. Exit status 0 on success, 1 on a write failure, 2 on bad usage.

#include "processor/spaces/ImpulseResponse.h"

#include <juce_core/juce_core.h>

#include <iostream>

namespace
{
bool writeFloats (juce::OutputStream& out, const std::vector<float>& samples)
{
    for (const float v : samples)
        if (! out.writeFloat (v))   // JUCE writes little-endian
            return false;
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: dump-ir OUT_DIR\n"
                     "  writes OUT_DIR/<index>_<size>_<bright>.f32 (float32 LE, left channel then right)\n"
                     "  for every space at 48000 Hz, size 1 and 2, bright 0.5 and 2, and OUT_DIR/index.json\n";
        return 2;
    }

    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! dir.createDirectory())
    {
        std::cerr << "dump-ir: cannot create " << dir.getFullPathName() << "\n";
        return 1;
    }

    const double sampleRate = 48000;
    const double sizes[] = { 1, 2 };
    const double brights[] = { 0.5, 2 };

    juce::Array<juce::var> entries;

    for (int index = 0; index < numSpaces; ++index)
        for (const double size : sizes)
            for (const double bright : brights)
            {
                const auto& sp = SPACES[index];
                const auto ir = build (sp, sampleRate, size, bright);
                const auto name = juce::String (index) + "_" + juce::String (size) + "_" + juce::String (bright) + ".f32";
                const auto file = dir.getChildFile (name);

                file.deleteFile();
                juce::FileOutputStream out (file);
                if (! out.openedOk() || ! writeFloats (out, ir.left) || ! writeFloats (out, ir.right))
                {
                    std::cerr << "dump-ir: cannot write " << file.getFullPathName() << "\n";
                    return 1;
                }

                auto* entry = new juce::DynamicObject();
                entry->setProperty ("index", index);
                entry->setProperty ("name", juce::String (sp.name));
                entry->setProperty ("size", size);
                entry->setProperty ("bright", bright);
                entry->setProperty ("sampleRate", sampleRate);
                entry->setProperty ("length", (int) ir.left.size());
                entry->setProperty ("file", name);
                entries.add (juce::var (entry));
            }

    const auto indexFile = dir.getChildFile ("index.json");
    if (! indexFile.replaceWithText (juce::JSON::toString (juce::var (entries)) + "\n"))
    {
        std::cerr << "dump-ir: cannot write " << indexFile.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "dump-ir: wrote " << entries.size() << " responses to " << dir.getFullPathName() << "\n";
    return 0;
}

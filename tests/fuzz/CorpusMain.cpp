// Runs a fuzz target over stored inputs: every file given, and every file below each folder given.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    int runs = 0;

    for (int i = 1; i < argc; ++i)
    {
        // Relative paths are resolved against the current working directory.
        const juce::File given (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[i])));
        juce::Array<juce::File> files;

        // Folders are searched recursively. A path that does not exist ends the run with code 2
        // before anything else is read.
        if (given.isDirectory())
            files = given.findChildFiles (juce::File::findFiles, true);
        else if (given.existsAsFile())
            files.add (given);
        else
        {
            std::fprintf (stderr, "no such file or folder: %s\n", argv[i]);
            return 2;
        }

        // Sorting fixes the run order, so a crash repeats on the same input.
        files.sort();

        for (const auto& f : files)
        {
            juce::MemoryBlock bytes;

            if (! f.loadFileAsData (bytes))
            {
                std::fprintf (stderr, "cannot read %s\n", f.getFullPathName().toRawUTF8());
                return 2;
            }

            // The return value is ignored. A failed GORRAKIN_FUZZ_CHECK aborts the whole process
            // instead.
            LLVMFuzzerTestOneInput (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
            ++runs;
        }
    }

    std::printf ("%d inputs ran\n", runs);
    // Exiting with 2 when nothing ran makes an empty corpus count as a failure.
    return runs > 0 ? 0 : 2;
}

// The presets-file reader on any file content: no crash, the text is whole characters, and what is
// written from it is read back (the same size limit both ways) and stays the same from then on.
#include "FuzzCheck.h"

#include "processor/UserPresetsFile.h"
#include "processor/Utf8Text.h"

#include <cstddef>
#include <unistd.h>
#include <cstdint>

namespace
{
// A folder of this process's own, removed at exit.
struct ScratchFolder
{
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("gorrakin-fuzz-presets-" + juce::String ((int) ::getpid()));
};

juce::File scratchFile()
{
    static const ScratchFolder scratch;
    return scratch.folder.getChildFile ("UserPresets.json");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if ((juce::int64) size > UserPresetsFile::maxBytes + 1)
        return 0;

    const auto file = scratchFile();
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        GORRAKIN_FUZZ_CHECK (out.openedOk(), "the scratch file opens");
        out.write (data, size);
    }

    const auto first = UserPresetsFile::read (file);
    const bool fits = (juce::int64) size <= UserPresetsFile::maxBytes;
    GORRAKIN_FUZZ_CHECK ((first.kind == UserPresetsFile::Kind::usable) == fits, "a regular file is usable exactly when within the limit");

    if (! fits)
        return 0;

    GORRAKIN_FUZZ_CHECK (Utf8Text::clean (first.text) == first.text, "the text read holds whole characters only");
    (void) first.text.length();
    (void) juce::JSON::toString (first.text);

    const auto written = UserPresetsFile::write (file, first.text);

    if (written.failed())
    {
        // Only a text that grows past the limit once its line feeds are written may be refused.
        GORRAKIN_FUZZ_CHECK ((juce::int64) UserPresetsFile::encode (first.text).getSize() > UserPresetsFile::maxBytes,
                             "writing a text that was read fails only for its size");
        return 0;
    }

    const auto second = UserPresetsFile::read (file);

    if (first.text.isEmpty())
    {
        GORRAKIN_FUZZ_CHECK (second.kind == UserPresetsFile::Kind::absent, "an empty text deletes the file");
        return 0;
    }

    GORRAKIN_FUZZ_CHECK (second.kind == UserPresetsFile::Kind::usable, "what was written is read back");

    GORRAKIN_FUZZ_CHECK (UserPresetsFile::write (file, second.text).wasOk(), "a text read back is written again");
    const auto third = UserPresetsFile::read (file);
    GORRAKIN_FUZZ_CHECK (third.text == second.text || second.text.startsWithChar (0xfeff), "the text stays the same from one save to the next");
    return 0;
}

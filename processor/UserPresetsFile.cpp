/*
 * Finds, reads and writes the user presets text file under the user's application data folder.
 * classify sorts a path into absent, unusable (a folder, a non-regular file or one over maxBytes),
 * unreadable or usable, and both read and write start from it, so a file that is not a plain
 * readable presets file is reported and left as it is. read returns the cleaned text or a problem
 * message; write deletes the file for empty text, or replaces it whole through AtomicFile after
 * checking the encoded size.
 */
#include "processor/UserPresetsFile.h"

#include "processor/AtomicFile.h"
#include "processor/Utf8Text.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <sys/stat.h>
#endif

namespace UserPresetsFile
{
namespace
{
juce::String describe (const juce::File& file) { return "\"" + file.getFullPathName() + "\""; }

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
// stat follows a symbolic link, so a link to a regular file counts as one, while a device, socket
// or pipe does not.
bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}
#else
bool isRegularFile (const juce::File& file) { return file.existsAsFile(); }
#endif
} // namespace

juce::File location()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Gorrakin")
        .getChildFile ("UserPresets.json");
}

Kind classify (const juce::File& file)
{
    if (! file.exists())
        return Kind::absent;

    if (file.isDirectory() || ! isRegularFile (file) || file.getSize() > maxBytes)
        return Kind::unusable;

    // Opening the file is the only test of readability here; nothing is read.
    juce::FileInputStream in (file);
    return in.openedOk() ? Kind::usable : Kind::unreadable;
}

ReadResult read (const juce::File& file)
{
    ReadResult result;
    result.kind = classify (file);

    switch (result.kind)
    {
        case Kind::absent:
            return result;

        case Kind::unusable:
            result.problem = describe (file) + " is not a presets file (a folder, a device or larger than "
                           + juce::String (maxBytes) + " bytes); it is left alone";
            return result;

        case Kind::unreadable:
            result.problem = describe (file) + " cannot be opened for reading; it is left alone";
            return result;

        case Kind::usable:
            break;
    }

    juce::FileInputStream in (file);
    juce::MemoryBlock bytes;
    // The length is checked again because the file may change after classify; one byte more than
    // the size is asked for, so a file that grew since then shows up as a count that differs from
    // size.
    const auto size = in.openedOk() ? in.getTotalLength() : -1;

    if (size < 0 || size > maxBytes
        || in.readIntoMemoryBlock (bytes, (ssize_t) size + 1) != (size_t) size
        || in.getStatus().failed())
    {
        result.kind = Kind::unreadable;
        result.problem = describe (file) + " could not be read in full; it is left alone";
        return result;
    }

    // As loadFileAsString takes it (a byte-order mark is skipped), with every character whole. A NUL
    // follows the data: JUCE's reader looks at the byte after a UTF-8 mark that nothing follows.
    bytes.setSize ((size_t) size + 1, true);
    result.text = Utf8Text::clean (juce::String::createStringFromData (bytes.getData(), (int) size));
    return result;
}

juce::MemoryBlock encode (const juce::String& text)
{
    return AtomicFile::textBytes (text);
}

juce::Result write (const juce::File& file, const juce::String& text)
{
    const auto kind = classify (file);

    if (kind == Kind::unusable || kind == Kind::unreadable)
        return juce::Result::fail (describe (file) + (kind == Kind::unusable ? " is not a presets file" : " cannot be read")
                                   + "; it is neither replaced nor deleted");

    if (text.isEmpty())
    {
        // A link stays: what it leads to is the presets file.
        const auto target = AtomicFile::throughLinks (file);

        // Deleting an absent file counts as done; otherwise the file a link resolves to is
        // deleted, and a path that cannot be resolved fails.
        if (kind == Kind::absent || (target.has_value() && target->deleteFile()))
            return juce::Result::ok();

        return juce::Result::fail ("could not delete " + describe (file));
    }

    const auto bytes = encode (text);

    // A text that encodes beyond maxBytes would be classified unusable on the next read, so it is
    // refused before anything on disk changes.
    if ((juce::int64) bytes.getSize() > maxBytes)
        return juce::Result::fail ("the presets text (" + juce::String ((juce::int64) bytes.getSize()) + " bytes) is larger than "
                                   + juce::String (maxBytes) + " bytes and would not be read back; the old file is kept");

    const auto made = file.getParentDirectory().createDirectory();

    if (made.failed())
        return juce::Result::fail ("could not create " + describe (file.getParentDirectory()) + ": " + made.getErrorMessage());

    return AtomicFile::replace (file, bytes);
}
} // namespace UserPresetsFile

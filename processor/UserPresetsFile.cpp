#include "processor/UserPresetsFile.h"

#include "processor/Utf8Text.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <cerrno>
 #include <csignal>
 #include <cstring>
 #include <fcntl.h>
 #include <pthread.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace UserPresetsFile
{
namespace
{
juce::String describe (const juce::File& file) { return "\"" + file.getFullPathName() + "\""; }

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
juce::String lastError() { return juce::String::fromUTF8 (std::strerror (errno)); }

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

// With a file-size limit in force (ulimit -f), a write past it raises SIGXFSZ, which would end the
// whole host. While alive this keeps the signal from this thread, so the write fails with EFBIG
// instead, and takes any such signal that became pending.
class NoFileSizeSignal
{
public:
    NoFileSizeSignal()
    {
        sigemptyset (&only);
        sigaddset (&only, SIGXFSZ);
        blocked = pthread_sigmask (SIG_BLOCK, &only, &previous) == 0;
    }

    ~NoFileSizeSignal()
    {
        if (! blocked)
            return;

        if (sigismember (&previous, SIGXFSZ) == 0)
        {
            const timespec noWait {};

            while (sigtimedwait (&only, nullptr, &noWait) == SIGXFSZ)
            {}
        }

        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    }

private:
    sigset_t only {}, previous {};
    bool blocked = false;

    JUCE_DECLARE_NON_COPYABLE (NoFileSizeSignal)
};

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            if (n == 0)
                errno = EIO;

            return false;
        }

        data += n;
        size -= (size_t) n;
    }

    return true;
}

juce::Result replaceAtomically (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto folder = target.getParentDirectory();
    const NoFileSizeSignal noSignal;

    juce::File temp;
    int fd = -1;

    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temp = folder.getChildFile ("." + target.getFileName() + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + ".tmp");
        fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
        return juce::Result::fail ("could not create a temporary file in " + describe (folder) + ": " + lastError());

    auto fail = [&] (const juce::String& step)
    {
        const auto message = step + " " + describe (temp) + " failed: " + lastError();

        if (fd >= 0)
            ::close (fd);

        ::unlink (temp.getFullPathName().toRawUTF8());
        return juce::Result::fail (message);
    };

    if (! writeAll (fd, static_cast<const char*> (bytes.getData()), bytes.getSize()))
        return fail ("writing");

    if (::fsync (fd) != 0)
        return fail ("syncing");

    const auto closed = ::close (fd);
    fd = -1;

    if (closed != 0)
        return fail ("closing");

    if (::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return fail ("renaming");

    // The new file is in place; syncing the folder only makes the rename durable sooner.
    const auto dir = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (dir >= 0)
    {
        ::fsync (dir);
        ::close (dir);
    }

    return juce::Result::ok();
}
#else
bool isRegularFile (const juce::File& file) { return file.existsAsFile(); }

juce::Result replaceAtomically (const juce::File& target, const juce::MemoryBlock& bytes)
{
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temp.getFile());

        if (out.failedToOpen())
            return juce::Result::fail ("could not create a temporary file beside " + describe (target));

        const auto written = out.write (bytes.getData(), bytes.getSize());
        out.flush();

        if (! written || out.getStatus().failed())
            return juce::Result::fail ("writing " + describe (temp.getFile()) + " failed");
    }

    return temp.overwriteTargetFileWithTemporary() ? juce::Result::ok()
                                                   : juce::Result::fail ("could not replace " + describe (target));
}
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
    juce::MemoryOutputStream out;
    out.writeText (text, false, false, "\r\n");
    return out.getMemoryBlock();
}

juce::Result write (const juce::File& file, const juce::String& text)
{
    const auto kind = classify (file);

    if (kind == Kind::unusable || kind == Kind::unreadable)
        return juce::Result::fail (describe (file) + (kind == Kind::unusable ? " is not a presets file" : " cannot be read")
                                   + "; it is neither replaced nor deleted");

    if (text.isEmpty())
    {
        if (kind == Kind::absent || file.deleteFile())
            return juce::Result::ok();

        return juce::Result::fail ("could not delete " + describe (file));
    }

    const auto bytes = encode (text);

    if ((juce::int64) bytes.getSize() > maxBytes)
        return juce::Result::fail ("the presets text (" + juce::String ((juce::int64) bytes.getSize()) + " bytes) is larger than "
                                   + juce::String (maxBytes) + " bytes and would not be read back; the old file is kept");

    const auto made = file.getParentDirectory().createDirectory();

    if (made.failed())
        return juce::Result::fail ("could not create " + describe (file.getParentDirectory()) + ": " + made.getErrorMessage());

    return replaceAtomically (file, bytes);
}
} // namespace UserPresetsFile

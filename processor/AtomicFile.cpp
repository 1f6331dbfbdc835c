/*
 * Replaces a file's contents so that readers see either the old bytes or the new ones, never a
 * partial write. replace first follows any chain of symbolic links with throughLinks, so the real
 * file is replaced and the link stays a link, then hands the bytes to replaceFile. On Linux, BSD
 * and macOS, replaceFile creates a hidden temporary file in the same folder, writes, syncs and
 * closes it, and renames it over the target, all while SIGXFSZ is held back. On other platforms a
 * JUCE TemporaryFile does the same job. textBytes turns text into the bytes a caller then passes
 * to replace.
 */
#include "processor/AtomicFile.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <cerrno>
 #include <climits>
 #include <csignal>
 #include <cstring>
 #include <fcntl.h>
 #include <pthread.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace AtomicFile
{
namespace
{
juce::String describe (const juce::File& file) { return "\"" + file.getFullPathName() + "\""; }

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
juce::String lastError() { return juce::String::fromUTF8 (std::strerror (errno)); }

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

    // The signal is blocked only if blocking succeeded. Pending signals are drained only when
    // SIGXFSZ was unblocked before, because a signal the caller had already blocked stays theirs
    // to handle; after that, the old mask comes back.
    ~NoFileSizeSignal()
    {
        if (! blocked)
            return;

        if (sigismember (&previous, SIGXFSZ) == 0)
        {
            const timespec noWait {};

            // A zero timeout makes sigtimedwait return at once, so this takes each pending SIGXFSZ
            // and stops when none is left.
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

// Writes can be partial or interrupted, so this loops until every byte is out and retries on
// EINTR. A write of zero bytes sets errno to EIO, so lastError still gives a reason.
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

juce::Result replaceFile (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto folder = target.getParentDirectory();
    const NoFileSizeSignal noSignal;

    juce::File temp;
    int fd = -1;

    // O_EXCL makes open fail if the name already exists, so an existing file or link is never
    // reused. Only that clash (EEXIST) tries a new random name, up to 16 times; any other error
    // stops at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temp = folder.getChildFile ("." + target.getFileName() + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + ".tmp");
        fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
        return juce::Result::fail ("could not create a temporary file in " + describe (folder) + ": " + lastError());

    // fd is captured by reference: once the close below sets it to -1, a later failure does not
    // close it again. Every failure path removes the temporary file.
    auto fail = [&] (const juce::String& step)
    {
        const auto message = step + " " + describe (temp) + " failed: " + lastError();

        if (fd >= 0)
            ::close (fd);

        ::unlink (temp.getFullPathName().toRawUTF8());
        return juce::Result::fail (message);
    };

    // The new file keeps the old one's permissions.
    struct stat old {};

    // This applies only when the target is an existing regular file; otherwise the mode given to
    // open stays.
    if (::stat (target.getFullPathName().toRawUTF8(), &old) == 0 && S_ISREG (old.st_mode))
        ::fchmod (fd, old.st_mode & 07777);

    if (! writeAll (fd, static_cast<const char*> (bytes.getData()), bytes.getSize()))
        return fail ("writing");

    // The sync comes before the rename, so the new name never points at data that is not yet on
    // disk.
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
juce::Result replaceFile (const juce::File& target, const juce::MemoryBlock& bytes)
{
    // The stream is scoped so it is closed before the overwrite; on early failure the
    // TemporaryFile's destructor deletes the file.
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

std::optional<juce::File> throughLinks (const juce::File& file)
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    auto current = file;

    // As many links as the system itself follows.
    for (int depth = 0; depth < 40; ++depth)
    {
        struct stat info {};

        // A path that cannot be examined, including one that does not exist yet, ends the chain.
        if (::lstat (current.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
            return current;

        std::vector<char> buffer ((size_t) juce::jmax ((off_t) PATH_MAX, info.st_size + 1));
        const auto n = ::readlink (current.getFullPathName().toRawUTF8(), buffer.data(), buffer.size());

        // A result that fills the whole buffer may be cut short, so the chain stops here.
        if (n < 0 || (size_t) n >= buffer.size())
            return current;

        const auto linked = juce::String::fromUTF8 (buffer.data(), (int) n);

        // A relative link is relative to the folder that holds the link.
        current = juce::File::isAbsolutePath (linked) ? juce::File (linked)
                                                      : current.getParentDirectory().getChildFile (linked);
    }

    return std::nullopt;
   #else
    return file;
   #endif
}

juce::Result replace (const juce::File& file, const juce::MemoryBlock& bytes)
{
    const auto target = throughLinks (file);

    if (! target.has_value())
        return juce::Result::fail (describe (file) + " is a loop of symbolic links");

    return replaceFile (*target, bytes);
}

juce::MemoryBlock textBytes (const juce::String& text)
{
    juce::MemoryOutputStream out;
    // UTF-8 (not UTF-16) and no byte-order mark.
    out.writeText (text, false, false, "\r\n");
    return out.getMemoryBlock();
}
} // namespace AtomicFile

// A host that holds a lock of its own around a preset load, and takes the same lock in its
// restartComponent (as Ardour 7.3 does), talking to the bundle through the bare VST3 interfaces.
#include "HostFixture.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <dlfcn.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

using namespace Steinberg;

namespace
{
// Interface ids are compared byte for byte over the whole TUID.
bool sameIid (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

// A non-recursive lock whose acquisition gives up after a while, so that a deadlock shows as a failure.
class HostLock
{
public:
    // Waits up to limit for the lock to be free. The same thread asking twice waits out the full
    // limit and gets false, because the lock is not recursive.
    bool lockWithin (std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> l (m);
        // The predicate form rechecks held after spurious wakeups, so false means the limit ran
        // out while held was still set.
        if (! cv.wait_for (l, limit, [this] { return ! held; }))
            return false;
        held = true;
        return true;
    }

    void unlock()
    {
        { std::lock_guard<std::mutex> l (m); held = false; }
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
};

// Reference counting that the test does not rely on: every object lives on the test's stack.
#define GK_NO_REFCOUNT \
    uint32 PLUGIN_API addRef() override { return 1; } \
    uint32 PLUGIN_API release() override { return 1; }

// The host application, with a run loop that the test turns by hand (the plug-in takes the thread
// that turns it as its message thread).
struct Host final : public Vst::IHostApplication, public Linux::IRunLoop
{
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char16_t text[] = u"lock test host";
        // Copies the terminator too, since sizeof includes it.
        std::memcpy (name, text, sizeof (text));
        return kResultOk;
    }

    // The host creates nothing for the plug-in; obj is cleared so the caller never sees a stale
    // pointer.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override { *obj = nullptr; return kNotImplemented; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // The host answers as the application, as FUnknown, and as the run loop the plug-in asks
        // for on Linux.
        if (sameIid (iid, Vst::IHostApplication_iid) || sameIid (iid, FUnknown_iid))
            *obj = static_cast<Vst::IHostApplication*> (this);
        else if (sameIid (iid, Linux::IRunLoop_iid))
            *obj = static_cast<Linux::IRunLoop*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    GK_NO_REFCOUNT

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* h, Linux::FileDescriptor fd) override
    {
        // Registrations are kept in order; turnRunLoop polls them by position.
        handlers.push_back ({ h, fd });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* h) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [h] (auto& e) { return e.first == h; }),
                        handlers.end());
        return kResultOk;
    }

    // Timers are accepted but never fired; only file descriptors are served.
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kResultOk; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kResultOk; }

    // Serves the plug-in's file descriptors for about ms milliseconds.
    void turnRunLoop (int ms)
    {
        // Runs on the test thread, so every callback the plug-in posts through its descriptors
        // runs here, between the test's own calls.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        while (std::chrono::steady_clock::now() < end)
        {
            std::vector<pollfd> fds;
            for (auto& [h, fd] : handlers)
                fds.push_back ({ fd, POLLIN, 0 });
            // With nothing registered or nothing ready within 5 ms, the loop sleeps briefly and
            // tries again until the time is up.
            if (fds.empty() || poll (fds.data(), fds.size(), 5) <= 0)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                continue;
            }
            // A copy in the same order as fds, so index i still names the right handler even if a
            // callback registers or unregisters one.
            const auto current = handlers;
            for (size_t i = 0; i < fds.size(); ++i)
                if ((fds[i].revents & POLLIN) != 0)
                    current[i].first->onFDIsSet (fds[i].fd);
        }
    }

    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
};

// A component handler whose restartComponent needs the host's lock.
struct Handler final : public Vst::IComponentHandler
{
    explicit Handler (HostLock& l) : lock (l) {}

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

    // Records the flags when the lock can be taken within 2 s. A call made on the thread that
    // already holds the lock waits out the limit and counts as a deadlock instead.
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if (! lock.lockWithin (std::chrono::milliseconds (2000)))
        {
            ++deadlocks;
            return kResultFalse;
        }
        // Flags are kept so the test can check that kParamValuesChanged was set.
        restarts.push_back (flags);
        lock.unlock();
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, Vst::IComponentHandler_iid) || sameIid (iid, FUnknown_iid))
        {
            *obj = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    GK_NO_REFCOUNT

    HostLock& lock;
    int deadlocks = 0;
    std::vector<int32> restarts;
};

// A state stream in memory.
struct Stream final : public IBStream
{
    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Reads at most what remains after pos; a negative request reads nothing.
        const auto n = (int32) std::min<size_t> ((size_t) std::max (0, numBytes), data.size() - pos);
        std::memcpy (buffer, data.data() + pos, (size_t) n);
        pos += (size_t) n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        // Bytes are inserted at pos, and pos moves past them.
        data.insert (data.begin() + (long) pos, (const char*) buffer, (const char*) buffer + numBytes);
        pos += (size_t) numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        // The mode picks the base: the start of the data, the current position, or the end. The
        // result is clamped to 0 through the data size.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) pos : (int64) data.size();
        pos = (size_t) juce::jlimit<int64> (0, (int64) data.size(), base + offset);
        if (result != nullptr)
            *result = (int64) pos;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* result) override { *result = (int64) pos; return kResultOk; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, IBStream_iid) || sameIid (iid, FUnknown_iid))
        {
            *obj = static_cast<IBStream*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    GK_NO_REFCOUNT

    std::vector<char> data;
    size_t pos = 0;
};

// The bundle's module, its component and its controller, connected to each other.
struct Instance
{
    bool open (Host& host)
    {
        // RTLD_LOCAL keeps the bundle's symbols out of the global namespace; RTLD_NOW resolves
        // them all at load.
        module = dlopen (GORRAKIN_VST3_BUNDLE "/Contents/x86_64-linux/Gorrakin.so", RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            return false;
        // The module entry runs before the factory is asked for, when the bundle exports one.
        if (auto entry = (bool (*) (void*)) dlsym (module, "ModuleEntry"))
            entry (module);
        auto getFactory = (IPluginFactory* (*)()) dlsym (module, "GetPluginFactory");
        if (getFactory == nullptr || (factory = getFactory()) == nullptr)
            return false;

        IPluginFactory3* factory3 = nullptr;
        // The host context is given through the third factory interface when the factory has it,
        // and that interface is released at once.
        if (factory->queryInterface (IPluginFactory3_iid, (void**) &factory3) == kResultOk && factory3 != nullptr)
        {
            factory3->setHostContext (static_cast<Vst::IHostApplication*> (&host));
            factory3->release();
        }

        // The last audio effect class and the last controller class found are the ones created.
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            factory->getClassInfo (i, &info);
            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory->createInstance (info.cid, Vst::IComponent_iid, (void**) &component);
            else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                factory->createInstance (info.cid, Vst::IEditController_iid, (void**) &controller);
        }
        if (component == nullptr || controller == nullptr)
            return false;

        auto* context = static_cast<Vst::IHostApplication*> (&host);
        // Both halves get the same host object, which also serves as their run loop.
        if (component->initialize (context) != kResultOk || controller->initialize (context) != kResultOk)
            return false;

        component->queryInterface (Vst::IConnectionPoint_iid, (void**) &componentPoint);
        controller->queryInterface (Vst::IConnectionPoint_iid, (void**) &controllerPoint);
        if (componentPoint == nullptr || controllerPoint == nullptr)
            return false;
        // Connecting both directions lets the component and the controller exchange messages with
        // each other.
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        return true;
    }

    ~Instance()
    {
        // Teardown runs in the reverse order of open: disconnect, release the connection points,
        // clear the handler, terminate and release, then the factory, the module exit and the
        // unload.
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        for (FUnknown* p : { (FUnknown*) componentPoint, (FUnknown*) controllerPoint })
            if (p != nullptr)
                p->release();
        if (controller != nullptr)
        {
            // The handler is cleared before terminate, so no callback reaches a handler that the
            // test is about to destroy.
            controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        if (factory != nullptr)
            factory->release();
        if (module != nullptr)
        {
            if (auto exit = (bool (*)()) dlsym (module, "ModuleExit"))
                exit();
            dlclose (module);
        }
    }

    // The id of the wrapper's bypass parameter.
    std::optional<Vst::ParamID> bypassId() const
    {
        // Scans every parameter for the one flagged kIsBypass; nullopt when there is none.
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsBypass) != 0)
                return info.id;
        }
        return std::nullopt;
    }

    void* module = nullptr;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

// The component's state with the wrapper's private data replaced by one whose bypass is as given.
std::vector<char> withBypass (const std::vector<char>& state, bool bypassed)
{
    const std::string identifier = "JUCEPrivateData";
    uint64_t privateSize = 0;
    // The state's tail is the identifier, preceded by an 8-byte size read in host byte order. The
    // private data of that size comes before it, with 8 more bytes in front. For example, with 200
    // bytes of state, a 15-byte identifier and 50 bytes of private data, the plug-in part is 200 -
    // 15 - 8 - 50 - 8 = 119 bytes.
    std::memcpy (&privateSize, state.data() + state.size() - identifier.size() - 8, 8);
    const auto pluginPart = state.size() - identifier.size() - 8 - (size_t) privateSize - 8;

    juce::ValueTree tree (identifier.c_str());
    tree.setProperty ("Bypass", bypassed, nullptr);
    juce::MemoryOutputStream privateData;
    tree.writeToStream (privateData);

    // The rebuilt state keeps the same layout: the plug-in bytes, eight bytes, the new private
    // data, its size, and the identifier.
    juce::MemoryOutputStream out;
    out.write (state.data(), pluginPart);
    out.writeInt64 (0);
    out.write (privateData.getData(), privateData.getDataSize());
    out.writeInt64 ((juce::int64) privateData.getDataSize());
    out << identifier.c_str();
    return { (const char*) out.getData(), (const char*) out.getData() + out.getDataSize() };
}
} // namespace

// A preset load as Ardour does it: the state goes to the component and then to the controller with
// the host's lock held. The controller must not call the host back from inside that call; when a
// value changed it tells the host afterwards, from the message loop.
TEST (HostLock, APresetLoadUnderTheHostsLockDoesNotCallTheHostBackInsideIt)
{
    Host host;
    Instance plugin;
    ASSERT_TRUE (plugin.open (host));
    HostLock lock;
    Handler handler (lock);
    ASSERT_EQ (plugin.controller->setComponentHandler (&handler), kResultOk);
    // Serves whatever the plug-in posted while starting, so those callbacks do not count against
    // the first case.
    host.turnRunLoop (200);

    const auto bypass = plugin.bypassId();
    ASSERT_TRUE (bypass.has_value());

    Stream saved;
    // The saved state must be larger than the private-data tail alone, so withBypass has a plug-in
    // part to keep.
    ASSERT_EQ (plugin.component->getState (&saved), kResultOk);
    ASSERT_GT (saved.data.size(), 40u);

    struct Case { const char* what; bool bypassed; bool valueChanges; };
    // The cases alternate so that the bypass value changes only in the second and fourth, checking
    // both directions and both repeats.
    for (const auto& c : { Case { "the state as it is", false, false },
                           Case { "a state that bypasses", true, true },
                           Case { "the same again", true, false },
                           Case { "back to playing", false, true } })
    {
        SCOPED_TRACE (c.what);
        Stream preset;
        preset.data = withBypass (saved.data, c.bypassed);
        handler.restarts.clear();

        // The test thread holds the lock across both state calls. A restartComponent made inside
        // them runs on this thread and cannot get the lock.
        ASSERT_TRUE (lock.lockWithin (std::chrono::milliseconds (100)));
        EXPECT_EQ (plugin.component->setState (&preset), kResultOk);
        // setState has read the stream to its end, so it is rewound before the controller reads
        // it.
        preset.seek (0, IBStream::kIBSeekSet, nullptr);
        EXPECT_EQ (plugin.controller->setComponentState (&preset), kResultOk);
        // Counted before unlocking: any restart or deadlock recorded by now happened inside the
        // state calls.
        const auto callsInside = handler.restarts.size() + (size_t) handler.deadlocks;
        lock.unlock();

        EXPECT_EQ (handler.deadlocks, 0) << "restartComponent waited for the lock its caller holds";
        EXPECT_EQ (callsInside, 0u);
        // The new bypass value must already be visible on the controller when the call returns,
        // even though the host has not yet been told.
        EXPECT_EQ (plugin.controller->getParamNormalized (*bypass), c.bypassed ? 1.0 : 0.0);

        // Turning the run loop lets the controller send its deferred notification outside the
        // lock.
        host.turnRunLoop (300);
        EXPECT_EQ (handler.deadlocks, 0);
        if (c.valueChanges)
        {
            ASSERT_EQ (handler.restarts.size(), 1u);
            EXPECT_NE (handler.restarts[0] & Vst::kParamValuesChanged, 0);
        }
        else
        {
            EXPECT_TRUE (handler.restarts.empty());
        }
        // Cleared after the checks, so each case starts with no recorded deadlocks.
        handler.deadlocks = 0;
    }
}

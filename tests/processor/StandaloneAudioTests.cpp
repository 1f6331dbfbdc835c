// The audio device the standalone program opens (JUCE's device manager on ALSA, as the program uses it).
#include <juce_audio_devices/juce_audio_devices.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// ALSA's default device for this process: ALSA's plug over a device that runs at `rate` (0: at any).
struct DefaultDevice
{
    explicit DefaultDevice (int rate)
    {
        const char* old = std::getenv ("HOME");
        oldHome = old != nullptr ? old : "";
        home.createDirectory();
        const juce::String slave = rate > 0 ? "pcm { type null } rate " + juce::String (rate) : "pcm { type null }";
        home.getChildFile (".asoundrc").replaceWithText ("pcm.!default {\n type plug\n slave { " + slave + " }\n}\n");
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~DefaultDevice()
    {
        setenv ("HOME", oldHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    juce::File home = juce::File::createTempFile ("alsa-home");
    juce::String oldHome;
};

// The rate the default output opens at, as the program opens it: from the setup saved at its last
// run, or (none saved) the default device. With choose, the user then picks that rate in the
// settings, and the setup to save is returned in saveTo.
double openedRate (const juce::XmlElement* saved, double choose = 0, std::unique_ptr<juce::XmlElement>* saveTo = nullptr)
{
    juce::AudioDeviceManager manager;
    const auto error = manager.initialise (0, 2, saved, true);
    EXPECT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "ALSA");

    if (choose > 0)
    {
        auto setup = manager.getAudioDeviceSetup();
        setup.sampleRate = choose;
        EXPECT_TRUE (manager.setAudioDeviceSetup (setup, true).isEmpty());
        *saveTo = manager.createStateXml();
    }

    auto* device = manager.getCurrentAudioDevice();
    EXPECT_NE (device, nullptr);
    const double rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    manager.closeAudioDevice();
    return rate;
}
} // namespace

// A first start opens the device at the rate it runs at, so that ALSA does not resample; a device
// without a rate of its own gets JUCE's usual choice, and a rate the user chose is kept.
TEST (StandaloneAudio, ANewSetupOpensTheDefaultDeviceAtItsOwnRate)
{
    struct Case
    {
        const char* what;
        int deviceRate;
        double expected;
    };

    const Case cases[] = {
        { "a device at 48 kHz", 48000, 48000.0 },
        { "a device at 96 kHz", 96000, 96000.0 },
        { "a device at 44.1 kHz", 44100, 44100.0 },
        { "a device at any rate", 0, 44100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DefaultDevice device (c.deviceRate);
        EXPECT_EQ (openedRate (nullptr), c.expected);
    }

    // The user's own choice stays at the next start.
    DefaultDevice device (48000);
    std::unique_ptr<juce::XmlElement> saved;
    EXPECT_EQ (openedRate (nullptr, 44100.0, &saved), 44100.0);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (openedRate (saved.get()), 44100.0);
}

#include "processor/GorrakinProcessor.h"

#include "editor/GorrakinEditor.h"
#include "engine/EngineParams.h"
#include "processor/DefaultPageState.h"
#include "processor/SessionState.h"
#include "processor/PresetsMerge.h"
#include "processor/UserPresetsFile.h"

#include <cmath>
#include <csignal>

GorrakinProcessor::GorrakinProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // In the program of its own, no host owns the process: a write to a closed pipe or socket is
    // an error for the writer to handle, not a reason for the program to die.
    if (wrapperType == wrapperType_Standalone)
        std::signal (SIGPIPE, SIG_IGN);

    // Periodic Blackman window of period 4096.
    analyserWindow.resize (4096);
    for (int j = 0; j < 4096; ++j)
    {
        const double x = j * 6.283185307179586 * 0.000244140625;
        analyserWindow[(size_t) j] = (float) (std::cos (x + x) * 0.08 + (std::cos (x) * (-0.5) + 0.42));
    }

    for (auto& k : heldKeys)
        k.store (false);

    snapshot = juce::JSON::parse (defaultPageState);
    rebuildEngine (48000.0);
}

GorrakinProcessor::~GorrakinProcessor()
{
    ++buildGeneration;   // a build under way skips what is left of it
    pool.stop();
}

void GorrakinProcessor::rebuildEngine (double sampleRate)
{
    const auto seed = (uint32_t) juce::Random::getSystemRandom().nextInt();
    auto fresh = std::make_unique<Engine> (sampleRate, seed);
    spares.prepare (sampleRate);

    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        std::swap (voiceEngine, fresh);
        fresh.reset();
        restingEngine = nullptr;
        endStillness();
        engineSampleRate = sampleRate;
        lastNetRebuild = NetRebuild::none;
        samplesSinceNetRebuild = 0;
    }

    applySnapshot (getSnapshot());
}

int GorrakinProcessor::kbShiftFromVar (const juce::var& v)
{
    const double d = varToDouble (v, 0.0);

    if (! std::isfinite (d))
        return 0;

    return (int) juce::jlimit ((double) -maxKbShift, (double) maxKbShift, d);
}

void GorrakinProcessor::applySnapshot (const juce::var& state)
{
    // Parsed outside the lock; under it only copied in. The set keeps the replaced shape name,
    // freed here after the lock is released.
    auto params = parseEngineParams (state["params"]);

    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        applyEngineParams (engineForChange(), params);
        lastApplied = VoiceSettings::of (*voiceEngine);
    }

    kbShift = kbShiftFromVar (state["kbShift"]);
    applyPlace (state["place"]);
}

juce::var GorrakinProcessor::getSnapshot() const
{
    const juce::ScopedLock lock (stateLock);
    return snapshot;
}

PlaceSettings GorrakinProcessor::getPlace() const
{
    const juce::ScopedLock lock (stateLock);
    return place;
}

void GorrakinProcessor::takePageSnapshot (const juce::var& pageState, const juce::var& userText)
{
    // A state whose saved block the next load would refuse is not taken: a session that saves must load.
    juce::MemoryBlock saved;
    SessionState::write (pageState, saved);
    if (! SessionState::read (saved.getData(), (int) saved.getSize()).isObject())
        return;

    {
        const juce::ScopedLock lock (stateLock);
        snapshot = pageState;
    }

    kbShift = kbShiftFromVar (pageState["kbShift"]);
    applyPlace (pageState["place"]);
    storeUserPresets (userText);
}

//==============================================================================
void GorrakinProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    SessionState::write (getSnapshot(), destData);
}

void GorrakinProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto state = SessionState::read (data, sizeInBytes);

    if (! state.isObject())
        return;

    {
        const juce::ScopedLock lock (stateLock);
        snapshot = state;
    }

    applySnapshot (state);
    ++stateVersion;

    // The editor reloads its page: it must not wait for a resting tick.
    editorWake.notify();
}

//==============================================================================
void GorrakinProcessor::storeUserPresets (const juce::var& userText)
{
    const auto u = userText.isString() ? userText.toString() : juce::String();

    // The page changed nothing since the file was read or written: nothing to write, and an earlier
    // failed text is obsolete.
    if (u == userPresetsText)
    {
        presetsRetry.clear();
        return;
    }

    // Writes that keep failing are not tried again at every snapshot: the same text waits.
    const auto now = juce::Time::getMillisecondCounter();

    if (! presetsRetry.isDue (u, now))
        return;

    // Another instance may have written the file since: its changes are kept, this page's are
    // laid over them.
    const auto file = getUserPresetsFile();
    const auto stored = UserPresetsFile::read (file);
    const auto merged = stored.kind == UserPresetsFile::Kind::usable || stored.kind == UserPresetsFile::Kind::absent
                            ? PresetsMerge::merge (userPresetsText, stored.text, u)
                            : u;
    const auto written = (stored.kind == UserPresetsFile::Kind::usable && merged == stored.text && merged.isNotEmpty())
                             || (stored.kind == UserPresetsFile::Kind::absent && merged.isEmpty())
                             ? juce::Result::ok()
                             : UserPresetsFile::write (file, merged);

    if (written.wasOk())
    {
        userPresetsText = u;
        presetsRetry.clear();
    }
    else
    {
        presetsRetry.failed (u, now);
        juce::Logger::writeToLog ("Gorrakin: the user presets were not saved: " + written.getErrorMessage());
    }
}

juce::String GorrakinProcessor::loadUserPresetsForPage()
{
    const auto file = UserPresetsFile::read (getUserPresetsFile());

    if (file.problem.isNotEmpty())
        juce::Logger::writeToLog ("Gorrakin: the user presets were not loaded: " + file.problem);

    // An unwritten text waits with the changes it made to the text it started from; from now on it
    // starts from the file as it is.
    if (presetsRetry.hasUnwritten() && file.problem.isEmpty())
        presetsRetry.rebase (PresetsMerge::merge (userPresetsText, file.text, presetsRetry.unwrittenText()));

    userPresetsText = file.text;
    return presetsRetry.hasUnwritten() ? presetsRetry.unwrittenText() : userPresetsText;
}

//==============================================================================
const juce::String GorrakinProcessor::getName() const { return "Gorrakin"; }
void GorrakinProcessor::releaseResources() {}
double GorrakinProcessor::getTailLengthSeconds() const { return 10.0; }
bool GorrakinProcessor::acceptsMidi() const { return true; }
bool GorrakinProcessor::producesMidi() const { return false; }
juce::AudioProcessorEditor* GorrakinProcessor::createEditor() { return new GorrakinEditor (*this); }
bool GorrakinProcessor::hasEditor() const { return true; }
int GorrakinProcessor::getNumPrograms() { return 1; }
int GorrakinProcessor::getCurrentProgram() { return 0; }
void GorrakinProcessor::setCurrentProgram (int) {}
const juce::String GorrakinProcessor::getProgramName (int) { return "Gorrakin"; }
void GorrakinProcessor::changeProgramName (int, const juce::String&) {}

bool GorrakinProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GorrakinProcessor();
}

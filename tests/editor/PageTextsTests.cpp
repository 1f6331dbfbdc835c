// Texts from the page as the web view hands them over: no character costs a whole message.
#include "editor/PageEvents.h"
#include "processor/GorrakinProcessor.h"
#include "processor/UserPresetsFile.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
class PageTextsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const juce::File startHome (juce::String::fromUTF8 (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "."));
        home = startHome.getChildFile ("page-texts-scratch")
                   .getChildFile (::testing::UnitTest::GetInstance()->current_test_info()->name());
        home.deleteRecursively();
        ASSERT_TRUE (home.createDirectory().wasOk());
        ::unsetenv ("XDG_CONFIG_HOME");
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<GorrakinProcessor>();
        events = std::make_unique<PageEvents> (*processor, nullptr);
        events->pageServed();
        fromPage (R"({"type":"hello"})");
    }

    void TearDown() override
    {
        events.reset();
        processor.reset();
        home.deleteRecursively();
    }

    // The message as the Linux web view passes it on: the page's JSON text, read by JUCE's parser,
    // from the page load served last.
    void fromPage (const juce::String& json)
    {
        auto v = juce::JSON::fromString (json);
        if (auto* o = v.getDynamicObject(); o != nullptr && ! o->hasProperty ("load"))
            o->setProperty ("load", events->getServedLoad());
        events->handle (v);
    }

    juce::File home;
    std::unique_ptr<GorrakinProcessor> processor;
    std::unique_ptr<PageEvents> events;
};
} // namespace

TEST_F (PageTextsTest, ASnapHoldingNulOrALoneSurrogateIsTakenWithReplacements)
{
    const juce::String fffd = juce::String::charToString (0xfffd);

    // What JSON.stringify makes of a name holding U+0000 and a lone surrogate.
    fromPage (R"({"type":"snap","s":{"name":"a\u0000b\ud800c","kbShift":12,"params":{}},)"
              R"("user":"[{\"name\":\"x\\u0000y\",\"group\":\"User presets\",\"p\":{}}]\u0000"})");

    const auto snapshot = processor->getSnapshot();
    EXPECT_EQ (snapshot["name"].toString(), "a" + fffd + "b" + fffd + "c");
    EXPECT_EQ (processor->kbShift.load(), 12);

    // The user text is kept as text; inside it the escape is still the six characters it was.
    const auto file = UserPresetsFile::read (getUserPresetsFile());
    EXPECT_EQ (file.text, R"([{"name":"x\u0000y","group":"User presets","p":{}}])" + fffd);
}

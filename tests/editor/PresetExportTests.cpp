#include "editor/PresetExport.h"

#include <gtest/gtest.h>

TEST (PresetExport, SuggestionBecomesALegalNameInsideTheDocumentsFolder)
{
    const auto docs = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const struct { const char* suggested; const char* expected; } cases[] = {
        { "Wyvern.gorrakin.json", "Wyvern.gorrakin.json" },
        { "Bad:name*?\"<>|.gorrakin.json", "Badname.gorrakin.json" },
        { "a/../b.json", "a..b.json" },
        { "", nullptr }, { ".", nullptr }, { "..", nullptr }, { "...", nullptr }, { "/", nullptr },
        { "~", nullptr }, { "~/x.json", "x.json" }, { "~root", "root" }, { "~~.", nullptr }, { "~..", nullptr },
        { "x~y.json", "x~y.json" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.suggested);
        const auto f = PresetExport::initialFile (c.suggested);
        EXPECT_EQ (f, c.expected == nullptr ? docs : docs.getChildFile (c.expected));
        EXPECT_TRUE (f == docs || f.getParentDirectory() == docs) << f.getFullPathName();
    }
    EXPECT_EQ (PresetExport::flags, 134);
}

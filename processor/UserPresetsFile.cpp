#include "processor/UserPresetsFile.h"

#include <filesystem>
#include <system_error>

namespace UserPresetsFile
{
juce::File location()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Gorrakin")
        .getChildFile ("UserPresets.json");
}

Kind classify (const juce::File& file)
{
    std::error_code ec;
    const std::filesystem::path path (file.getFullPathName().toStdString());
    const auto status = std::filesystem::status (path, ec);

    if (status.type() == std::filesystem::file_type::not_found)
        return Kind::absent;

    if (ec || status.type() != std::filesystem::file_type::regular)
        return Kind::unusable;

    const auto size = std::filesystem::file_size (path, ec);
    return ! ec && size <= (std::uintmax_t) maxBytes ? Kind::usable : Kind::unusable;
}

juce::String read (const juce::File& file)
{
    return classify (file) == Kind::usable ? file.loadFileAsString() : juce::String();
}

bool write (const juce::File& file, const juce::String& text)
{
    const auto kind = classify (file);

    if (text.isEmpty())
        return kind != Kind::usable || file.deleteFile();

    if (kind == Kind::unusable)
        return false;

    if (file.getParentDirectory().createDirectory().failed())
        return false;

    return file.replaceWithText (text);
}
} // namespace UserPresetsFile

/*
 * Finds a space's index in SPACES by exact name.
 */
#include "processor/spaces/Spaces.h"

int findSpace (std::string_view name) noexcept
{
    if (name.empty())
        return -1;

    for (int i = 0; i < numSpaces; ++i)
        if (name == SPACES[i].name)
            return i;

    return -1;
}

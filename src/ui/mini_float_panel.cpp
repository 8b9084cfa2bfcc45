/*
 * Keeps one lazily built panel per process and counts constructor runs, so creationCount shows
 * whether shared() was ever reached.
 */
#include "ui/mini_float_panel.h"

namespace tn {

namespace {
int created = 0;
}

MiniFloatPanel& MiniFloatPanel::shared()
{
    static MiniFloatPanel panel;
    return panel;
}

int MiniFloatPanel::creationCount()
{
    return created;
}

MiniFloatPanel::MiniFloatPanel()
{
    ++created;
}

void MiniFloatPanel::hide()
{
}

} // namespace tn

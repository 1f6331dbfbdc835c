/*
 * Holds the built-in page state as one JSON text: the engine parameters with a throat shape, the
 * preset name, the keyboard shift and the place settings.
 */
#include "processor/DefaultPageState.h"

// The adjacent raw literals join into a single string, so the JSON needs no escaping.
const char* const defaultPageState =
    R"({"params":{"size":1,"pitch":380,"tract":65,"shape":"dragon","jaw":0.3,"jawFollow":0.7,)"
    R"("flesh":0.2,"press":0.25,"power":0.8,"edge":0.75,"snap":0,"rough":0.3,"chaos":0.4,)"
    R"("couple":0.45,"voice2":0.25,"ratio2":1.5,"growl":0.05,"growlHz":45,"noise":0.25,"hiss":0.5,)"
    R"("wet":0.1,"lungs":6,"inhale":0,"attack":0.03,"release":0.2,"glide":0.03,"vibRate":7,)"
    R"("vibDepth":0.15,"trillRate":22,"drift":0.4,"pitchFollow":4,"scoop":3,"bend":7,"chest":0.25,)"
    R"("chestHz":150,"stiffness":0.5,"distance":0,"gain":0.8,"trim":1.21},"current":0,)"
    R"("name":"Wyvern","kbShift":0,)"
    R"("place":{"sel":"Pine Forest","on":true,"mix":0.3,"size":1,"dist":0,"bright":1}})";

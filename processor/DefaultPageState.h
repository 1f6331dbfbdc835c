#pragma once

// The page state of preset "Wyvern" in the default place, as compact JSON.
extern const char* const defaultPageState;

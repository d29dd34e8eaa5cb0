// The log callback of the media and MQTT libraries. This header includes
// nothing, so each library ships a copy of it in its public include folder and
// a program that only has that folder can set the callback.
#pragma once

// All strings are valid only during the call.
using LogCallback = void (*)(const char* file, int line, const char* function, int level,
                             const char* message);

// A microphone as the outside microphone library lists it.
#pragma once

#include <string>

struct MicrophoneDevice {
  std::wstring id;
  std::wstring name;
};

// Local time as the recorder writes it in file names.
#pragma once

#include <ctime>
#include <string>

// "2021-08-19_07-06-56" for now, in local time.
std::string GetLocalTimeString();
std::string FormatLocalTime(const std::tm& time);

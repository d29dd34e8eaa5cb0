// The log callback every outside program hands its library.
#pragma once

inline int g_logLines = 0;

inline void CountLogLine(const char*, int, const char*, int, const char*) { ++g_logLines; }

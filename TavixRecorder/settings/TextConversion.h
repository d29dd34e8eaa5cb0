// Text conversions between wide strings, the system code page and UTF-8.
//
// Narrow strings are in the system code page unless a name says UTF-8; wide
// strings hold INI, registry and device texts.
#pragma once

#include <string>

// The returning form gives "" on failure.
bool WideToAnsi(const std::wstring& in, std::string& out);
std::string WideToAnsi(const std::wstring& in);
bool WideToUtf8(const std::wstring& in, std::string& out);
std::string WideToUtf8(const std::wstring& in);
bool AnsiToWide(const std::string& in, std::wstring& out);
std::wstring AnsiToWide(const std::string& in);
bool Utf8ToWide(const std::string& in, std::wstring& out);
std::wstring Utf8ToWide(const std::string& in);
bool AnsiToUtf8(const std::string& in, std::string& out);
std::string AnsiToUtf8(const std::string& in);
bool Utf8ToAnsi(const std::string& in, std::string& out);
std::string Utf8ToAnsi(const std::string& in);

// Crash reports: once at start-up the recorder registers with the crash-report
// library, giving it a folder for dumps, a record that names the application,
// its version and the machine, and a callback for the moment of a crash.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/crash/faultbox.h"

// Called by MainHelper::Init after the logger is set up. Failures degrade a
// value and are not reported; without a known %APPDATA% nothing is set up.
void SetUpCrashReport();

// The library's callback: logs the crash and returns the same text.
const wchar_t* OnDump();

// %APPDATA%\<program stem> (created, one level); "" when %APPDATA% is unknown
// or longer than 259 characters.
std::wstring GetCrashDumpBaseFolder();
// "TavixRecorder" for the recorder: the program file's name without extension.
std::wstring GetProgramStem();
std::string GetProgramPathA();

// Fills the three text fields of an all-zero record.
void FillCrashReportInfo(faultbox::CrashReportInfo& info);

// The application key, a build setting; it goes into dumps only, never into a log.
std::wstring GetAppKeyW();

// MD5 of the MAC text followed by the key (UTF-8), 32 lower-case hex digits.
std::wstring GetMachineId();
// "XX:XX:XX:XX:XX:XX" of the first physical Ethernet connection in name order;
// "00:00:00:00:00:00" when none qualifies.
std::string GetMachineMacText();
// The adapter's address bytes as two upper-case hex digits each, joined by
// separator; "" when there is no such adapter.
std::string FormatAdapterMac(const std::string& adapterName, const std::string& separator);

// The machine's network connections (the adapter names stand for their
// GUIDs); GetConnectionNames holds them in ascending byte order.
std::vector<std::wstring> EnumNetworkConnectionGuids();
std::set<std::string> GetConnectionNames();

bool IsEthernetAdapter(const std::string& adapterName);
bool IsPhysicalAdapter(const std::string& adapterName);

// The program file's product version, "1.0.0.0" when it cannot be read.
std::wstring GetProductVersionText();
// The same for any program or library file.
std::wstring ProductVersionTextOf(const std::string& path);

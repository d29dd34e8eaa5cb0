// What the usage reports tell about the PC: program version, network
// adapters and the MAC address of the one that carries the traffic,
// processor, language, screen, time zone and system name. Every function logs
// what it found.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

struct IpInfo {
  std::string ip;
  std::string mask;
  std::string gateway;  // the adapter's first gateway
};

struct NetAdapterInfo {
  std::string name;
  std::string desc;
  int type = 4;  // 0 Ethernet, 1 wireless, 4 any other
  std::string mac;
  std::vector<IpInfo> ipInfos;
  std::vector<std::string> ipv6;  // compressed text, no zone
};

class BaseInfoHelper {
 public:
  // probeHost: the web server whose connection tells the working address
  // (the "ProbeHost" setting); empty: no probe is made and no MAC is found.
  explicit BaseInfoHelper(std::string probeHost = std::string());

  std::string GetAPPVersion();
  void GetAllNetAdapterInfo(std::vector<NetAdapterInfo>& adapters);
  // The local address of a connection to the probe host (or to url, when not
  // empty); empty when the probe fails.
  std::string GetCurrentWorkIpAddress(const std::string& url);
  std::string GetCurrentWorkMac();
  // The machine id: found by the first call, then kept whatever it is (the
  // zero id included).
  std::string GetTid();
  // Ends a running probe within about a second and makes later ones fail at
  // once; from any thread.
  void CancelProbes() { _probesCancelled = true; }
  bool ProbesCancelled() const { return _probesCancelled; }

  std::string GetPCCPU();
  std::string GetPCLanguage();
  std::string GetWindowsNowResolution();
  std::string GetWindowsTimeLocal();
  std::string GetWindowsVersion();

  // The tables behind GetPCLanguage, GetWindowsTimeLocal and
  // GetWindowsEditionName.
  static std::string LanguageText(unsigned languageId);
  static std::string TimeZoneText(int localHourAtUtcMidnight);
  static std::wstring EditionNameOf(const platform::machine::WindowsVersionRecord& version);

 private:
  static std::wstring GetModulePath();
  static std::wstring GetModuleVersion();
  static std::wstring GetWindowsEditionName();
  static std::wstring ReadCpuName();

  std::string _probeHost;
  std::string _tid;
  bool _tidKnown = false;
  std::atomic<bool> _probesCancelled{false};
};

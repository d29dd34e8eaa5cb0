// One conversation with the local update service: the update request and the
// update confirmation, each sending one package and waiting for its reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "LibTavixUpdateManager/src/ResponseEvent.h"
#include "tavix_update_export.h"

// The caller's out-record of an update request; each member may be null.
struct UpdatePackageInfo {
  char* path = nullptr;     // 260 bytes: updateFileName, zero-terminated
  int* type = nullptr;      // 1 complete installer, 2 delta package
  char* version = nullptr;  // 260 bytes: updateVersion, zero-terminated
};

constexpr std::size_t kUpdatePathBufferSize = 260;

class TAVIX_UPDATE_EXPORT UpdateClientImp {
 public:
  UpdateClientImp(std::chrono::milliseconds requestTimeout, std::chrono::milliseconds confirmTimeout);
  virtual ~UpdateClientImp();
  UpdateClientImp(const UpdateClientImp&) = delete;
  UpdateClientImp& operator=(const UpdateClientImp&) = delete;

  virtual bool Connect(const std::string& appKey, const std::string& host, int port) = 0;
  virtual bool Disconnect() = 0;
  virtual void Send(const char* data, std::size_t length, const std::string& command) = 0;

  // 1 when the service answered UPDATE within the request time, else 0.
  int RequestUpdataInfo(const char* data, std::size_t length, UpdatePackageInfo* info);
  // The confirmation reply's updateConfirm (1 or 0) within the confirm time, else 0.
  int DoUpdate();
  // A whole package received from the service: split, then handled.
  void HandlePackage(const char* package, std::size_t size);
  void HandleMessage(const std::string& command, const std::string& body);
  void HandleUpdateRep(const std::string& body);
  void HandleUpdateConfirm(const std::string& body);
  // Wakes the exchange that waits; returns 1.
  int CancelUpdate();
  // For a host that is ending: wakes the exchange that waits, and every later
  // exchange returns at once without asking the service (no update, no
  // confirmation). Unlike CancelUpdate it cannot fall between two exchanges.
  void CancelFromNowOn();

 protected:
  std::string m_appKey;

 private:
  // Sends and waits for replyCommand; true when the reply (or a cancel) came.
  bool Exchange(const std::string& data, const char* command, const char* replyCommand,
                UpdatePackageInfo* info, std::chrono::milliseconds timeout);

  std::atomic<int> m_updateResult{0};
  std::atomic<int> m_confirmResult{0};
  std::mutex m_registrationMutex;  // the out-record, the awaited reply and writes through it
  UpdatePackageInfo* m_registered = nullptr;
  std::string m_awaitedReply;
  bool m_cancelledFromNowOn = false;
  ResponseEvent m_reply;
  const std::chrono::milliseconds m_requestTimeout;
  const std::chrono::milliseconds m_confirmTimeout;
};

/*
 * Runs the two request-reply exchanges with the update service and interprets the replies. Each
 * exchange registers the caller's out-record and the awaited reply command under
 * m_registrationMutex. It then sends through the derived class's Send and blocks on m_reply until
 * HandleMessage sees that command, a cancel wakes it, or the timeout passes. Replies arrive
 * through HandlePackage, which stores m_updateResult or m_confirmResult and writes the out-record
 * under the same mutex. CancelFromNowOn sets a flag that makes each later Exchange return at once.
 */
#include "LibTavixUpdateManager/src/UpdateClientImp.h"

#include <cstring>

#include "LibTavixUpdateManager/SocketCommon/Package.h"
#include "LibTavixUpdateManager/src/Commands.h"
#include "LibTavixUpdateManager/src/MaskedKey.h"
#include "ServerClient.pb.h"
#include "platform/fs/paths.h"
#include "platform/log/logging.h"

namespace {

using tavixupdate::server::app::ConfirmMessage;
using tavixupdate::server::app::UpdateMessage;

constexpr char kRep[] = "UpdateClientImp::HandleUpdateRep";

// A name the service hands us must be one whole absolute path that fits the
// caller's buffer: anything else would be cut or read as another file.
bool AcceptableInstallerName(const std::string& name) {
  // The explicit length 3 puts the zero byte in the searched set; a size below 260 leaves room for
  // the terminator CopyText adds, so a 259-byte name fills the buffer exactly.
  return name.size() < kUpdatePathBufferSize && name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos &&
         platform::fs::IsFullyQualified(name);
}

void CopyText(const std::string& text, char* buffer) {
  // Copies size + 1 bytes, terminator included; both callers first check that the text is shorter
  // than kUpdatePathBufferSize.
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

}  // namespace

UpdateClientImp::UpdateClientImp(std::chrono::milliseconds requestTimeout,
                                 std::chrono::milliseconds confirmTimeout)
    : m_requestTimeout(requestTimeout), m_confirmTimeout(confirmTimeout) {}

UpdateClientImp::~UpdateClientImp() = default;

bool UpdateClientImp::Exchange(const std::string& data, const char* command, const char* replyCommand,
                               UpdatePackageInfo* info, std::chrono::milliseconds timeout) {
  {
    std::lock_guard<std::mutex> lock(m_registrationMutex);
    if (m_cancelledFromNowOn) {
      TLOG(1) << "Update exchange not started: cancelled.";
      return false;
    }
    // Registered before Send, so a reply arriving at once still finds the record and the command;
    // Reset drops a notification left from an earlier exchange or cancel.
    m_registered = info;
    m_awaitedReply = replyCommand;
    m_reply.Reset();
  }
  Send(data.data(), data.size(), command);
  const bool answered = m_reply.Wait(timeout);
  // Clearing under the lock means a late reply finds m_registered null and writes nothing into the
  // caller's buffers after this returns.
  std::lock_guard<std::mutex> lock(m_registrationMutex);
  m_registered = nullptr;
  m_awaitedReply.clear();
  return answered;
}

int UpdateClientImp::RequestUpdataInfo(const char* data, std::size_t length, UpdatePackageInfo* info) {
  const std::string request(data ? data : "", data ? length : 0);
  if (!Exchange(request, tavixupdate::kUpdateRequestCommand, tavixupdate::kUpdateReplyCommand, info,
                m_requestTimeout))
    return 0;
  // A timeout gives 0 here; after a reply or a cancel, the value HandleUpdateRep last stored is
  // returned.
  return m_updateResult.load();
}

int UpdateClientImp::DoUpdate() {
  ConfirmMessage confirm;
  confirm.set_updateconfirm(true);
  confirm.set_appkey(m_appKey);
  std::string data;
  confirm.SerializePartialToString(&data);
  if (!Exchange(data, tavixupdate::kConfirmCommand, tavixupdate::kConfirmReplyCommand, nullptr,
                m_confirmTimeout))
    return 0;
  return m_confirmResult.load();
}

void UpdateClientImp::HandlePackage(const char* package, std::size_t size) {
  std::string command, body;
  if (SocketNamespace::SplitPackage(package, size, &command, &body)) HandleMessage(command, body);
}

void UpdateClientImp::HandleMessage(const std::string& command, const std::string& body) {
  // The body is handled before the wake, so the waiter reads the new result; other commands are
  // still compared with the awaited one below.
  if (command == tavixupdate::kUpdateReplyCommand) HandleUpdateRep(body);
  else if (command == tavixupdate::kConfirmReplyCommand) HandleUpdateConfirm(body);
  // Only the reply that the waiting exchange asked for ends its wait.
  std::lock_guard<std::mutex> lock(m_registrationMutex);
  if (!m_awaitedReply.empty() && command == m_awaitedReply) m_reply.Notify();
}

void UpdateClientImp::HandleUpdateRep(const std::string& body) {
  TLOG(1) << kRep << " >> " << "Received update message, update message as follow: ";
  UpdateMessage reply;
  // A reply without updateCode is treated as unreadable, since without it an update cannot be told
  // apart from no update.
  if (!reply.ParsePartialFromString(body) || !reply.has_updatecode()) {
    TLOG(2) << kRep << " >> " << "Unreadable update message, taken as no update.";
    m_updateResult = 0;
    return;
  }
  // Only the copy with the masked app key is logged; the reply itself stays unchanged.
  UpdateMessage shown = reply;
  if (shown.has_appkey()) shown.set_appkey(tavixupdate::MaskedKey(shown.appkey()));
  TLOG(1) << kRep << " >> " << shown.ShortDebugString();
  if (reply.updatecode() != UpdateMessage::UPDATE) {
    TLOG(1) << kRep << " >> " << "Application update non-exists.";
    m_updateResult = 0;
    return;
  }
  const std::string& fileName = reply.updatefilename();
  // An empty name passes this check and still sets the result to 1; only the path copy below is
  // skipped.
  if (!fileName.empty() && !AcceptableInstallerName(fileName)) {
    TLOG(2) << kRep << " >> " << "Application update package path refused: not one absolute path below "
            << kUpdatePathBufferSize << " bytes.";
    m_updateResult = 0;
    return;
  }
  TLOG(1) << kRep << " >> " << "Application update exists.";
  // Set before taking the lock, so the result holds even when no exchange is registered, as when
  // the reply arrives after a timeout.
  m_updateResult = 1;

  std::lock_guard<std::mutex> lock(m_registrationMutex);
  if (!m_registered) return;
  if (m_registered->path) {
    if (fileName.empty()) {
      TLOG(2) << kRep << " >> " << "Application update package path empty.";
    } else {
      CopyText(fileName, m_registered->path);
      TLOG(1) << kRep << " >> " << "Application update package path: " << fileName << ".";
    }
  }
  if (m_registered->type) {
    if (reply.updatefiletype() == UpdateMessage::INSTALLER) {
      *m_registered->type = 1;
      TLOG(1) << kRep << " >> " << "Application update package type: total.";
    } else {
      *m_registered->type = 2;
      TLOG(1) << kRep << " >> " << "Application update package type: delta.";
    }
  }
  if (m_registered->version) {
    const std::string& version = reply.updateversion();
    if (version.empty()) {
      TLOG(2) << kRep << " >> " << "Application update package version empty.";
    } else if (version.size() >= kUpdatePathBufferSize || version.find('\0') != std::string::npos) {
      TLOG(2) << kRep << " >> " << "Application update package version refused: too long.";
    } else {
      CopyText(version, m_registered->version);
      TLOG(1) << kRep << " >> " << "Application update package version" << version << ".";
    }
  }
}

void UpdateClientImp::HandleUpdateConfirm(const std::string& body) {
  TLOG(1) << "UpdateClientImp::HandleUpdateConfirm" << " >> "
          << "Received confirm message. confirm message as follow: ";
  ConfirmMessage confirm;
  const bool parsed = confirm.ParsePartialFromString(body);
  // A body that fails to parse is treated as a refused confirmation.
  m_confirmResult = parsed && confirm.updateconfirm() ? 1 : 0;
  TLOG(1) << "UpdateClientImp::HandleUpdateConfirm" << " >> " << "Application receive update confirm. ";
}

int UpdateClientImp::CancelUpdate() {
  TLOG(1) << "Do Cancel Update";
  // Exchange resets m_reply before it waits, so a notify that lands between two exchanges is lost;
  // CancelFromNowOn covers that case with its flag.
  m_reply.Notify();
  return 1;
}

void UpdateClientImp::CancelFromNowOn() {
  {
    std::lock_guard<std::mutex> lock(m_registrationMutex);
    // Set under the lock Exchange checks, so an exchange either sees the flag or is already
    // registered and is woken by the CancelUpdate below.
    m_cancelledFromNowOn = true;
  }
  CancelUpdate();
}

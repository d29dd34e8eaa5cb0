/*
 * Runs a private mosquitto broker. Its temporary folder gets a certificate authority and
 * certificates made by openssl, a password file made by mosquitto_passwd, and a config naming them
 * and a loopback port. The broker is then started and polled until it accepts connections. Stop,
 * Restart, Pause and Resume act on the child with signals, and Restart keeps the port so uri()
 * stays the same.
 */
#include "tests/support/mqtt_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "tests/support/post_recorder.h"

#ifndef TAVIX_MQTT_ACL_FILE
#error "TAVIX_MQTT_ACL_FILE names the broker's ACL"
#endif

namespace testsupport {
namespace {

constexpr auto kToolTimeout = std::chrono::seconds(30);
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr int kPortAttempts = 8;

// True only when the program started and exited with code 0 within 30 s; a timeout gives no value,
// which does not equal 0.
bool Run(const std::string& program, const std::vector<std::string>& arguments) {
  ChildProcess child(program, arguments);
  return child.started() && child.WaitFor(kToolTimeout) == 0;
}

bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string CurrentUser() {
  const passwd* entry = ::getpwuid(::getuid());
  // Without a passwd entry for the current uid, "root" is used.
  return entry ? entry->pw_name : "root";
}

// A key and a certificate signed by the authority, with the given extension.
bool MakeSigned(const std::string& folder, const std::string& name, const std::string& subject,
                const std::string& extension) {
  const std::string key = folder + "/" + name + ".key";
  const std::string request = folder + "/" + name + ".csr";
  const std::string extensionFile = folder + "/" + name + ".ext";
  std::ofstream(extensionFile) << extension << "\n";
  // Key, request and signed certificate in turn, stopping at the first failure; -CAcreateserial
  // makes the serial file on the first signing.
  return Run("/usr/bin/openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt",
                                  "ec_paramgen_curve:P-256", "-out", key}) &&
         Run("/usr/bin/openssl", {"req", "-new", "-key", key, "-subj", subject, "-out", request}) &&
         Run("/usr/bin/openssl",
             {"x509", "-req", "-in", request, "-CA", folder + "/ca.crt", "-CAkey",
              folder + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", extensionFile,
              "-out", folder + "/" + name + ".crt"});
}

bool MakeAuthority(const std::string& folder, const std::string& name, const std::string& subject) {
  // Self-signed; -nodes leaves the key unencrypted, so it can be read without a passphrase.
  return Run("/usr/bin/openssl",
             {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
              "-keyout", folder + "/" + name + ".key", "-out", folder + "/" + name + ".crt",
              "-days", "2", "-subj", subject});
}

}  // namespace

MqttBroker::MqttBroker(const std::map<std::string, std::string>& users,
                       ServerCertificate certificate) {
  // If the folder, certificates or passwords fail, nothing is started and process_ stays empty.
  if (folder_.path().empty() || !MakeCertificates(certificate) || !MakePasswordFile(users)) return;
  for (int attempt = 0; attempt < kPortAttempts && !process_; ++attempt) {
    // Another process may take the port before the broker does: try again.
    port_ = PostRecorder::ClosedPort();
    // 0 is taken as no free port; the attempt still counts toward the eight.
    if (port_ == 0) continue;
    WriteConfig();
    StartOnPort();
  }
}

MqttBroker::~MqttBroker() { Stop(); }

std::string MqttBroker::uri() const { return "ssl://127.0.0.1:" + std::to_string(port_); }

bool MqttBroker::MakeCertificates(ServerCertificate certificate) {
  const std::string& folder = folder_.path();
  const std::string serverName = certificate == ServerCertificate::kForLoopback
                                     ? "subjectAltName=IP:127.0.0.1"
                                     : "subjectAltName=DNS:broker.elsewhere.invalid";
  return MakeAuthority(folder, "ca", "/CN=Tavix Test Authority") &&
         MakeAuthority(folder, "other-ca", "/CN=Unrelated Authority") &&
         MakeSigned(folder, "server", "/CN=broker", serverName) &&
         MakeSigned(folder, "client", "/CN=participant", "extendedKeyUsage=clientAuth");
}

bool MqttBroker::MakePasswordFile(const std::map<std::string, std::string>& users) {
  const std::string file = folder_.path() + "/passwd";
  bool first = true;
  for (const auto& [user, password] : users) {
    std::vector<std::string> arguments{"-b"};
    // Only the first user's call passes -c, which creates the file; later calls add to it. Users
    // come in the map's sorted order, and an empty map writes no file and returns true.
    if (first) arguments.push_back("-c");
    arguments.insert(arguments.end(), {file, user, password});
    if (!Run("/usr/bin/mosquitto_passwd", arguments)) return false;
    first = false;
  }
  return true;
}

void MqttBroker::WriteConfig() {
  const std::string& folder = folder_.path();
  // Truncated, so each attempt's port replaces the one before.
  std::ofstream config(folder + "/mosquitto.conf", std::ios::trunc);
  // per_listener_settings false applies the password file and ACL to every listener;
  // require_certificate makes each client present a certificate signed by ca.crt.
  config << "per_listener_settings false\n"
         << "allow_anonymous false\n"
         << "persistence false\n"
         // As root the broker would otherwise drop to user mosquitto, who
         // cannot read the test's keys.
         << "user " << CurrentUser() << "\n"
         << "password_file " << folder << "/passwd\n"
         << "acl_file " << TAVIX_MQTT_ACL_FILE << "\n"
         << "log_dest file " << folder << "/mosquitto.log\n"
         << "log_type all\n"
         << "connection_messages true\n"
         << "listener " << port_ << " 127.0.0.1\n"
         << "cafile " << folder << "/ca.crt\n"
         << "certfile " << folder << "/server.crt\n"
         << "keyfile " << folder << "/server.key\n"
         << "require_certificate true\n";
}

bool MqttBroker::StartOnPort() {
  // Kept in a local until the broker is up, so a failed start is destroyed here and process_ stays
  // empty.
  auto process = std::make_unique<ChildProcess>(
      "/usr/sbin/mosquitto", std::vector<std::string>{"-c", folder_.path() + "/mosquitto.conf"});
  if (!process->started()) return false;
  bool exited = false;
  const bool up = WaitUntil(
      [&] {
        // WaitFor(0) has a value only once the child has exited, for example when the port was
        // taken; polling then stops instead of running out the 20 s.
        if (process->WaitFor(std::chrono::milliseconds(0))) {
          exited = true;
          return true;
        }
        return Listening(port_);
      },
      kStartTimeout);
  if (!up || exited) return false;
  process_ = std::move(process);
  return true;
}

bool MqttBroker::Stop() {
  if (!process_) return true;
  // SIGCONT first, so a broker stopped by Pause can act on the SIGTERM.
  process_->Signal(SIGCONT);
  process_->Signal(SIGTERM);
  const bool ended = process_->WaitFor(kToolTimeout).has_value();
  process_.reset();  // kills it if SIGTERM did not end it
  return ended;
}

bool MqttBroker::Restart() {
  Stop();
  // The port may take a moment to be free again.
  for (int attempt = 0; attempt < kPortAttempts && !process_; ++attempt) StartOnPort();
  return running();
}

void MqttBroker::Pause() {
  if (process_) process_->Signal(SIGSTOP);
}

void MqttBroker::Resume() {
  if (process_) process_->Signal(SIGCONT);
}

std::string MqttBroker::Log() const { return ReadFile(folder_.path() + "/mosquitto.log"); }

bool MqttBroker::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Log().find(text) != std::string::npos; }, timeout);
}

// "alice" gives "secret-of-alice-7Qx", so a test can derive a participant's password without
// sharing it.
std::string TestPassword(const std::string& participant) { return "secret-of-" + participant + "-7Qx"; }

MqttBroker& SharedMqttBroker() {
  // Built on first call and shared by every later caller in the process; its destructor stops the
  // broker at exit.
  static MqttBroker broker({{"monitor", TestPassword("monitor")},
                            {"kovaloTavixRecorder", TestPassword("kovaloTavixRecorder")},
                            {"alice", TestPassword("alice")},
                            {"bob", TestPassword("bob")}});
  return broker;
}

}  // namespace testsupport

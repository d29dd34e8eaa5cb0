// tavix_sim_board SOCKET: a simulated board for whole-program runs. It serves
// the board at SOCKET (the recorder finds it through TAVIX_SIM_BOARD) and is
// driven by lines on standard input:
//   plug | unplug | press-start | press-stop | report <hex>... | raw <hex>... | quit
// "report" pads its bytes with zeros to 64; "raw" sends them as they are.
// It prints "connected", "disconnected" and "recv 0xNN" (the sub-command of
// each report it gets), one line each.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/hid/sim_board.h"
#include "platform/hid/sim_board_socket.h"
#include "platform/sync/peer_user.h"

namespace {

using platform::hid::Report;
using platform::hid::SimBoard;
namespace sim_socket = platform::hid::sim_socket;

// Flushes each line so that a process reading the pipe sees it at once.
void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Each word is one byte: one or two hex digits with an optional 0x or 0X prefix, so "0x55 f 0A"
// gives 55 0F 0A. Any other word, including a bare "0x", fails the whole line.
bool ParseHex(std::istringstream& words, Report* bytes) {
  std::string word;
  while (words >> word) {
    if (word.size() > 2 && (word.compare(0, 2, "0x") == 0 || word.compare(0, 2, "0X") == 0)) {
      word = word.substr(2);
    }
    if (word.empty() || word.size() > 2 ||
        word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return false;
    }
    bytes->push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  }
  return true;
}

class Server {
 public:
  explicit Server(std::string path) : path_(std::move(path)) {
    board_.SetOnReceived([](const Report& report) {
      char line[16];
      // The sub-command is byte 2, and a report of 2 bytes or fewer shows as 0x00.
      std::snprintf(line, sizeof line, "recv 0x%02x", report.size() > 2 ? report[2] : 0);
      Say(line);
    });
  }

  ~Server() {
    Unplug();
  }

  bool Plug() {
    // Plugging again keeps the existing listening socket.
    if (listenFd_ >= 0) return true;
    listenFd_ = sim_socket::Listen(path_);
    return listenFd_ >= 0;
  }

  // Closes the connection and stops listening, as a board pulled out.
  void Unplug() {
    Drop();
    if (listenFd_ >= 0) {
      close(listenFd_);
      listenFd_ = -1;
      unlink(path_.c_str());
    }
  }

  int Run() {
    if (!Plug()) {
      std::fprintf(stderr, "cannot listen at %s\n", path_.c_str());
      return 1;
    }
    std::string pending;
    for (;;) {
      // An fd of -1 while unplugged or unconnected is ignored by poll, so the same set serves
      // every state.
      pollfd fds[3] = {{0, POLLIN, 0}, {listenFd_, POLLIN, 0}, {connFd_, POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[1].revents & POLLIN) Accept();
      // Any event on the connection, hang-up included, goes to Receive, which drops the connection
      // on a zero or failed read.
      if (fds[2].revents != 0) Receive();
      if (fds[0].revents != 0) {
        char chunk[512];
        const ssize_t got = read(0, chunk, sizeof chunk);
        // End of input or a read error ends the program like quit.
        if (got <= 0) return 0;
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t end;
        // A partial line waits in pending until its newline arrives.
        while ((end = pending.find('\n')) != std::string::npos) {
          const std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          if (!Command(line)) return 0;
        }
      }
    }
  }

 private:
  void Accept() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Only one connection is kept at a time. A second client, or a peer running as another user,
    // is closed at once.
    if (connFd_ >= 0 || !platform::sync::PeerIsSameUser(fd)) {
      close(fd);
      return;
    }
    connFd_ = fd;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and a partial send counts as failure.
    board_.ConnectInput([fd](const Report& report) {
      return send(fd, report.data(), report.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(report.size());
    });
    Say("connected");
  }

  void Receive() {
    uint8_t buffer[1024];
    // Each recv result goes to the board as one report, however the stream split the bytes.
    const ssize_t got = recv(connFd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      Drop();
      return;
    }
    board_.OnWrite(Report(buffer, buffer + got));
  }

  void Drop() {
    if (connFd_ < 0) return;
    // The board loses its input before the fd closes, so it cannot send to a closed or reused
    // descriptor.
    board_.ConnectInput(nullptr);
    close(connFd_);
    connFd_ = -1;
    Say("disconnected");
  }

  // False for quit.
  bool Command(const std::string& line) {
    // Blank lines and unknown verbs do not stop the loop.
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "quit") return false;
    if (verb == "plug") {
      if (!Plug()) Say("error cannot listen");
    } else if (verb == "unplug") {
      Unplug();
    } else if (verb == "press-start") {
      board_.PressStart();
    } else if (verb == "press-stop") {
      board_.PressStop();
    } else if (verb == "report" || verb == "raw") {
      Report bytes;
      if (!ParseHex(words, &bytes)) {
        Say("error bad hex");
      } else {
        // Shorter reports are zero-padded, and longer ones are sent as given.
        if (verb == "report" && bytes.size() < SimBoard::kReportSize) {
          bytes.resize(SimBoard::kReportSize, 0);
        }
        board_.SendRaw(bytes);
      }
    } else if (!verb.empty()) {
      Say("error unknown command " + verb);
    }
    return true;
  }

  std::string path_;
  SimBoard board_;
  int listenFd_ = -1;
  int connFd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SOCKET\n", argv[0]);
    return 2;
  }
  // When Run returns, the destructor closes the connection and removes the socket file.
  Server server(argv[1]);
  return server.Run();
}

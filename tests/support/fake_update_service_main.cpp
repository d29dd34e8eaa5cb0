// The fake update service as a program, for whole-program runs of the
// recorder. Prints "port=N" first, then answers until SIGTERM or SIGINT.
//
//   fake_update_service [--code N] [--file-type installer|delta|none]
//                       [--installer PATH] [--version V] [--confirm 0|1|none]
//                       [--hold FILE] [--log FILE]
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/support/fake_update_service.h"

int main(int argc, char** argv) {
  int code = 2;  // UPDATE_NOT_EXIST
  std::string fileType = "installer", installer, version, confirm = "1", hold, log;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--code") code = std::atoi(value.c_str());
    else if (option == "--file-type") fileType = value == "none" ? "" : value;
    else if (option == "--installer") installer = value;
    else if (option == "--version") version = value;
    else if (option == "--confirm") confirm = value;
    else if (option == "--hold") hold = value;
    else if (option == "--log") log = value;
    else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }
  testsupport::FakeUpdateService service;
  service.SetLogFile(log);
  service.SetHoldFile(hold);
  service.SetAnswer("69ABCA45-A222-4179-BF79-B24FE175E8D9",
                    testsupport::UpdateReply(testsupport::UpdateReplyBody(code, fileType, installer, version)));
  if (confirm != "none") {
    service.SetAnswer("1E8FA1BA-CFEC-46A3-BAB8-88262F45E51F",
                      testsupport::ConfirmReply(testsupport::ConfirmReplyBody(confirm == "1")));
  }
  std::cout << "port=" << service.port() << std::endl;

  boost::asio::io_context io;
  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  io.run();
  return 0;
}

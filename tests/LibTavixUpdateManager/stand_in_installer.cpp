// Stands in for a downloaded installer: writes one line with its arguments
// to the file TAVIX_STAND_IN_REPORT names, then ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* report = std::getenv("TAVIX_STAND_IN_REPORT");
  if (!report) return 1;
  std::string line = "started";
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  // Which file ran: the report's companion "<report>.program" names it.
  std::error_code error;
  std::ofstream(std::string(report) + ".program") << std::filesystem::read_symlink("/proc/self/exe", error).string();
  const std::string temporary = std::string(report) + ".tmp";
  std::ofstream(temporary) << line << "\n";
  return std::rename(temporary.c_str(), report) == 0 ? 0 : 1;
}

#include "tests/support/fuse_volume.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/process/process.h"
#include "tests/support/loop_volume.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// How long a FUSE program may take to mount or to end; far more than any
// takes on a loaded machine.
constexpr auto kProgramWait = 30s;

struct FileSystemTools {
  const char* name;
  std::vector<std::string> format;  // the image is added last
  std::string program;              // mounts in the foreground with these:
  std::vector<std::string> readWrite;
  std::vector<std::string> readOnly;
};

FileSystemTools ToolsFor(FuseFileSystem fileSystem) {
  switch (fileSystem) {
    case FuseFileSystem::ExFat:
      // -d is exfat-fuse's only way to stay in the foreground (it also logs).
      return {"exFAT", {"mkfs.exfat"}, "mount.exfat-fuse", {"-d"}, {"-d", "-o", "ro"}};
    case FuseFileSystem::Fat32:
      // rw+: fusefat's writing, which it calls experimental.
      return {"FAT32", {"mkfs.vfat", "-F", "32"}, "fusefat", {"-f", "-o", "rw+"}, {"-f", "-o", "ro"}};
    case FuseFileSystem::Ntfs:
      return {"NTFS", {"mkntfs", "-F", "-f", "-q"}, "ntfs-3g", {"-o", "no_detach"},
              {"-o", "no_detach,ro"}};
  }
  return {};
}

// mountinfo writes a space, tab, newline or backslash of a path as \ooo.
std::string UnescapeMountField(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// Whether a FUSE file system is mounted right on folder.
bool FuseMountedOn(const std::string& folder) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = line.find(' ', start)) != std::string::npos; start = end + 1) {
      fields.push_back(line.substr(start, end - start));
    }
    fields.push_back(line.substr(start));
    // id parent device root mount-point options [tags...] - type source ...
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (fields.size() < 5 || separator + 1 >= fields.size()) continue;
    if (UnescapeMountField(fields[4]) == folder && fields[separator + 1].rfind("fuse", 0) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

const char* FileSystemName(FuseFileSystem fileSystem) { return ToolsFor(fileSystem).name; }

FuseVolume::FuseVolume(FuseFileSystem fileSystem, const std::string& mountPoint,
                       const std::string& size, bool readOnly, ImageOn imageOn)
    : fileSystem_(fileSystem), readOnly_(readOnly) {
  std::error_code error;
  mountPoint_ = std::filesystem::canonical(mountPoint, error).string();
  if (error) {
    failure_ = "no folder to mount on: " + mountPoint;
    return;
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    failure_ = "FUSE is refused here: /dev/fuse cannot be opened";
    return;
  }
  const FileSystemTools tools = ToolsFor(fileSystem);
  for (const auto& program : {tools.format.front(), tools.program}) {
    if (!platform::process::ResolveProgram(program)) {
      failure_ = program + " is not installed";
      return;
    }
  }
  failure_ = MakeFileSystemImage(imageFolder_.path() + "/volume.img", size, tools.format);
  if (!failure_.empty()) return;
  if (imageOn == ImageOn::Device) {
    device_ = std::make_unique<ImageDevice>(imageFolder_.path() + "/volume.img");
    if (!device_->mounted()) {
      failure_ = device_->failure();
      return;
    }
  }
  mounted_ = Mount(fileSystem, Image(), readOnly) && WaitForMount();
}

bool FuseVolume::Mount(FuseFileSystem fileSystem, const std::string& image, bool readOnly) {
  std::string source = image;
  // Run as root, exfat-fuse mounts block devices only, as a stick is one.
  // On a device of the test's own, every file system gets it as a block
  // device: the kernel gathers their writes into large requests, as it
  // does for a stick.
  if (fileSystem == FuseFileSystem::ExFat || device_) {
    const auto attached = platform::process::Run("losetup", {"--find", "--show", image}, kProgramWait);
    if (attached.exitCode != 0) {
      failure_ = "no loop device for the image: " + attached.output;
      return false;
    }
    loopDevice_ = attached.output.substr(0, attached.output.find('\n'));
    source = loopDevice_;
  }
  const FileSystemTools tools = ToolsFor(fileSystem);
  const std::string program = *platform::process::ResolveProgram(tools.program);
  std::vector<std::string> arguments = readOnly ? tools.readOnly : tools.readWrite;
  arguments.push_back(source);
  arguments.push_back(mountPoint_);
  fuse_ = std::make_unique<ChildProcess>(program, arguments, std::map<std::string, std::string>{},
                                         false, imageFolder_.path() + "/fuse.log");
  if (!fuse_->started()) {
    failure_ = program + " could not be started";
    return false;
  }
  return true;
}

bool FuseVolume::WaitForMount() {
  WaitUntil([this] { return FuseMountedOn(mountPoint_) || fuse_->WaitFor(0ms).has_value(); },
            kProgramWait);
  if (FuseMountedOn(mountPoint_)) return true;
  failure_ = "mounting with FUSE is refused here: " + ProgramLog();
  return false;
}

std::size_t FuseVolume::SyncsServed() const {
  const std::string log = ReadFile(imageFolder_.path() + "/fuse.log");
  const std::string request = "opcode: FSYNC ";
  std::size_t count = 0;
  for (std::size_t at = log.find(request); at != std::string::npos;
       at = log.find(request, at + request.size())) {
    ++count;
  }
  return count;
}

std::string FuseVolume::ProgramLog() const {
  const std::string log = ReadFile(imageFolder_.path() + "/fuse.log");
  constexpr std::size_t kShown = 2000;
  return log.size() > kShown ? log.substr(log.size() - kShown) : log;
}

FuseVolume::~FuseVolume() {
  // What the kernel still holds for the drive goes to its device at once,
  // not at a test's slow pace.
  if (device_) device_->SetPace({});
  Unmount();
  // Last: the file system's program and the loop device have let it go.
  device_.reset();
}

void FuseVolume::Unmount() {
  if (paused_) Continue();
  if (device_) device_->Release();
  if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
  mounted_ = false;
  if (fuse_) {
    // A program still serving ends once its mount is gone; the child's own
    // destructor kills one that does not.
    fuse_->WaitFor(kProgramWait);
    fuse_.reset();
  }
  if (!loopDevice_.empty()) platform::process::Run("losetup", {"-d", loopDevice_}, kProgramWait);
  loopDevice_.clear();
}

std::string FuseVolume::Image() const {
  return device_ ? device_->path() : imageFolder_.path() + "/volume.img";
}

bool FuseVolume::PlugInAgain() {
  if (!mounted_ || !fuse_ || !fuse_->WaitFor(0ms).has_value()) {
    failure_ = "the stick was not pulled out";
    return false;
  }
  Unmount();
  mounted_ = Mount(fileSystem_, Image(), readOnly_) && WaitForMount();
  return mounted_;
}

bool FuseVolume::ForgetCachedBlocks() {
  // The other file systems read the device's file, served uncached.
  if (loopDevice_.empty()) return true;
  const int fd = open(loopDevice_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    failure_ = "the loop device could not be opened: " + loopDevice_;
    return false;
  }
  const bool forgotten = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  close(fd);
  if (!forgotten) failure_ = "the loop device's cache could not be dropped: " + loopDevice_;
  return forgotten;
}

pid_t FuseVolume::fusePid() const { return fuse_ ? fuse_->pid() : -1; }

bool FuseVolume::Pause() {
  if (!fuse_ || fuse_->WaitFor(0ms).has_value()) return false;
  fuse_->Signal(SIGSTOP);
  paused_ = true;
  return true;
}

bool FuseVolume::Continue() {
  if (!fuse_ || !paused_) return false;
  fuse_->Signal(SIGCONT);
  paused_ = false;
  return true;
}

bool FuseVolume::Kill() {
  if (!fuse_) return false;
  fuse_->Signal(SIGKILL);
  return fuse_->WaitFor(kProgramWait).has_value();
}

}  // namespace testsupport

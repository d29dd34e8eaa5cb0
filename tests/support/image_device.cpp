/*
 * A one-file FUSE file system whose reads and writes reach the image through pread and pwrite on
 * one open descriptor, each first passing Server::Serve. Serve waits while the device is held or
 * being copied, then for as long as the pace asks, and refuses requests while failing. The test's
 * thread changes those flags and the pace under the same mutex and notifies the condition
 * variable, so waiting requests check again at once. The constructor mounts and runs fuse_loop on
 * its own thread; Unmount sets stopping, ends the loop, detaches the mount and waits for the loop
 * before freeing the server.
 */
#include "tests/support/image_device.h"

// Selects the libfuse 3 interface the callbacks below are written for: getattr and truncate take a
// fuse_file_info, and readdir takes flags.
#define FUSE_USE_VERSION 35
#include <fcntl.h>
#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process/process.h"

namespace testsupport {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kDeviceName[] = "device.img";
// The path FUSE hands to the callbacks, taken from the mount's root.
constexpr char kDevicePath[] = "/device.img";
// How long the loop may take to end once its mount is gone.
constexpr auto kLoopEnds = 30s;

}  // namespace

// Shared by FUSE's worker threads and the test's thread: mutex guards every field from pace to
// stopping, while the two counters are atomic so they can be read without it.
struct ImageDevice::Server {
  int image = -1;
  struct fuse* fuse = nullptr;
  std::thread loop;
  std::future<void> loopEnded;

  std::mutex mutex;
  std::condition_variable changed;
  DevicePace pace;
  // Raised by each SetPace, so a request already waiting out the old deadline wakes up and works
  // out a new one.
  std::uint64_t paceVersion = 0;
  bool held = false;
  bool syncsHeld = false;
  bool copying = false;  // the image is being copied: nothing is served
  int serving = 0;       // requests let through whose answer is under way
  bool failing = false;
  bool stopping = false;
  std::atomic<std::uint64_t> bytesWritten{0};
  std::atomic<std::uint64_t> requests{0};

  // Waits as long as a request of that many bytes takes at the pace, and
  // while the device is held; false when it is to fail. A request let
  // through counts as served until Served.
  bool Serve(std::size_t bytes, bool sync = false) {
    // Taken before any waiting, so time spent held counts toward the pace: a request held longer
    // than its pace time is served at once on Release.
    const auto began = Clock::now();
    ++requests;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // Failing alone does not get a request past a hold or a copy; only stopping does.
      changed.wait(lock, [&] { return (!held && !copying) || stopping; });
      if (failing || stopping) {
        // A true result is counted in serving and must be matched by Served. A false one is not
        // counted, so the callers return without calling Served.
        if (!failing) ++serving;
        return !failing;
      }
      // The slower of the two limits, after the fixed cost of a request.
      double seconds = 0;
      if (pace.requestsPerSecond > 0) seconds = 1.0 / pace.requestsPerSecond;
      if (pace.bytesPerSecond > 0) seconds = std::max(seconds, double(bytes) / pace.bytesPerSecond);
      // Example: requestsPerSecond 100 gives 0.01 s and bytesPerSecond 1000000 with 4096 bytes
      // gives 0.004 s, so the larger 0.01 s is used; with perRequest 5 ms the deadline is 15 ms
      // after began.
      const auto until = began + pace.perRequest + (sync ? pace.perSync : Clock::duration()) +
                         std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(seconds));
      const std::uint64_t version = paceVersion;
      // True when something changed before the deadline; the loop then checks the hold again and
      // works out a new deadline from the same began.
      const bool interrupted = changed.wait_until(lock, until, [&] {
        return stopping || held || copying || failing || paceVersion != version;
      });
      if (!interrupted) {
        ++serving;
        return true;
      }
    }
  }

  // Notifies so that CopyImage, waiting for serving to reach 0, checks again.
  void Served() {
    std::lock_guard<std::mutex> lock(mutex);
    --serving;
    changed.notify_all();
  }

  // The Server pointer the constructor passed to fuse_new as private_data.
  static Server& Of() { return *static_cast<Server*>(fuse_get_context()->private_data); }

  static int GetAttributes(const char* path, struct stat* attributes, fuse_file_info*) {
    std::memset(attributes, 0, sizeof *attributes);
    if (std::strcmp(path, "/") == 0) {
      attributes->st_mode = S_IFDIR | 0755;
      attributes->st_nlink = 2;
      return 0;
    }
    if (std::strcmp(path, kDevicePath) != 0) return -ENOENT;
    struct stat image {};
    // The size and blocks are read from the image each time, so a sparse image reports the blocks
    // it really takes.
    if (fstat(Of().image, &image) != 0) return -errno;
    attributes->st_mode = S_IFREG | 0644;
    attributes->st_nlink = 1;
    attributes->st_size = image.st_size;
    attributes->st_blocks = image.st_blocks;
    return 0;
  }

  static int ReadFolder(const char* path, void* entries, fuse_fill_dir_t fill, off_t,
                        fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    for (const char* name : {".", "..", kDeviceName}) fill(entries, name, nullptr, 0, FUSE_FILL_DIR_PLUS);
    return 0;
  }

  static int Open(const char* path, fuse_file_info* file) {
    if (std::strcmp(path, kDevicePath) != 0) return -ENOENT;
    // Every read and write reaches the device, none answered by a cache.
    file->direct_io = 1;
    return 0;
  }

  static int Read(const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info*) {
    Server& server = Of();
    // A refused request reads nothing and does not call Served.
    if (!server.Serve(size)) return -EIO;
    const ssize_t read = pread(server.image, buffer, size, offset);
    const int answer = read < 0 ? -errno : static_cast<int>(read);
    server.Served();
    return answer;
  }

  static int Write(const char*, const char* buffer, std::size_t size, off_t offset,
                   fuse_file_info*) {
    Server& server = Of();
    if (!server.Serve(size)) return -EIO;
    const ssize_t written = pwrite(server.image, buffer, size, offset);
    const int answer = written < 0 ? -errno : static_cast<int>(written);
    // Only bytes actually written are counted; errors and zero-length writes add nothing.
    if (written > 0) server.bytesWritten += static_cast<std::uint64_t>(written);
    server.Served();
    return answer;
  }

  // A sync first waits out a sync hold on its own, which reads and writes ignore, then passes
  // Serve with sync set, so perSync is added and held, copying and failing apply as well.
  static int Sync(const char*, int, fuse_file_info*) {
    Server& server = Of();
    {
      std::unique_lock<std::mutex> lock(server.mutex);
      server.changed.wait(lock, [&] { return !server.syncsHeld || server.stopping; });
    }
    if (!server.Serve(0, true)) return -EIO;
    server.Served();
    return 0;
  }

  static int Truncate(const char* path, off_t, fuse_file_info*) {
    // A device keeps its size.
    return std::strcmp(path, kDevicePath) == 0 ? -EPERM : -ENOENT;
  }
};

// The folder is the image's path plus ".device": "/tmp/a/drive.img" is served as
// "/tmp/a/drive.img.device/device.img".
ImageDevice::ImageDevice(const std::string& image)
    : image_(image), folder_(image + ".device"), path_(folder_ + "/" + kDeviceName) {
  std::error_code error;
  std::filesystem::create_directory(folder_, error);
  struct stat folder {};
  // create_directory reports no error when the folder already exists, so stat confirms that a
  // folder is actually there.
  if (error || stat(folder_.c_str(), &folder) != 0) {
    failure_ = "no folder for the device: " + folder_;
    return;
  }
  // Made before the image is opened, so Unmount can also clean up after a later step fails.
  server_ = std::make_unique<Server>();
  server_->image = open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (server_->image < 0) {
    failure_ = "the image cannot be opened: " + image;
    return;
  }
  // Built once and shared by every device; each device's own state reaches the callbacks through
  // private_data.
  static fuse_operations operations = [] {
    fuse_operations made{};
    made.getattr = &Server::GetAttributes;
    made.readdir = &Server::ReadFolder;
    made.open = &Server::Open;
    made.read = &Server::Read;
    made.write = &Server::Write;
    made.fsync = &Server::Sync;
    made.truncate = &Server::Truncate;
    return made;
  }();
  // Root's own programs (a loop device, the drive's FUSE program) use it.
  std::vector<std::string> words{"image_device", "-o", "allow_other,fsname=image_device"};
  std::vector<char*> arguments;
  for (auto& word : words) arguments.push_back(word.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(arguments.size()), arguments.data());
  server_->fuse = fuse_new(&args, &operations, sizeof operations, server_.get());
  fuse_opt_free_args(&args);
  if (server_->fuse == nullptr) {
    failure_ = "FUSE is refused here: no session for the device";
    return;
  }
  // mounted_ is set only after a successful mount; on failure the fuse session is still destroyed
  // by Unmount.
  if (fuse_mount(server_->fuse, folder_.c_str()) != 0) {
    failure_ = "mounting with FUSE is refused here: the device could not be mounted";
    return;
  }
  mounted_ = true;
  // A future lets Unmount wait for the loop with a time limit, which join cannot.
  std::promise<void> ended;
  server_->loopEnded = ended.get_future();
  server_->loop = std::thread([server = server_.get(), ended = std::move(ended)]() mutable {
    fuse_loop(server->fuse);
    ended.set_value();
  });
}

ImageDevice::~ImageDevice() { Unmount(); }

void ImageDevice::Unmount() {
  if (!server_) return;
  {
    std::lock_guard<std::mutex> lock(server_->mutex);
    // Set first so every request waiting on a hold, a copy, a sync hold or the pace returns and
    // the loop can end.
    server_->stopping = true;
  }
  server_->changed.notify_all();
  if (mounted_) {
    // fuse_exit asks the loop to end; the MNT_DETACH unmount takes the mount away at once even
    // while the device is open.
    fuse_exit(server_->fuse);
    // The loop ends once the last user of the device has let it go.
    umount2(folder_.c_str(), MNT_DETACH);
    if (server_->loopEnded.wait_for(kLoopEnds) != std::future_status::ready) {
      // Still in use: the server must outlive its loop, so it is left.
      server_->loop.detach();
      server_.release();
      return;
    }
    server_->loop.join();
  }
  // fuse is null when fuse_new was refused.
  if (server_->fuse != nullptr) fuse_destroy(server_->fuse);
  if (server_->image >= 0) close(server_->image);
  server_.reset();
  std::error_code error;
  // Removes the folder only if it is empty; a failure is ignored.
  std::filesystem::remove(folder_, error);
}

void ImageDevice::SetPace(const DevicePace& pace) {
  {
    std::lock_guard<std::mutex> lock(server_->mutex);
    server_->pace = pace;
    ++server_->paceVersion;
  }
  server_->changed.notify_all();
}

void ImageDevice::Hold() {
  {
    std::lock_guard<std::mutex> lock(server_->mutex);
    server_->held = true;
  }
  server_->changed.notify_all();
}

void ImageDevice::HoldSyncs() {
  {
    std::lock_guard<std::mutex> lock(server_->mutex);
    server_->syncsHeld = true;
  }
  server_->changed.notify_all();
}

void ImageDevice::Release() {
  {
    std::lock_guard<std::mutex> lock(server_->mutex);
    server_->held = false;
    // Release clears both kinds of hold.
    server_->syncsHeld = false;
  }
  server_->changed.notify_all();
}

void ImageDevice::Fail() {
  {
    std::lock_guard<std::mutex> lock(server_->mutex);
    server_->failing = true;
  }
  server_->changed.notify_all();
}

void ImageDevice::Heal() {
  {
    std::lock_guard<std::mutex> lock(server_->mutex);
    server_->failing = false;
  }
  server_->changed.notify_all();
}

bool ImageDevice::CopyImage(const std::string& copy) {
  if (!server_) return false;
  {
    std::unique_lock<std::mutex> lock(server_->mutex);
    server_->copying = true;
    server_->changed.notify_all();
    // Once copying is set, new requests wait in Serve and those waiting out their pace go back to
    // waiting; only requests already let through must end before the copy starts.
    server_->changed.wait(lock, [&] { return server_->serving == 0; });
  }
  // Copies the backing image itself, keeping holes, with a 120 s limit.
  const auto copied = platform::process::Run("cp", {"--sparse=always", image_, copy}, 120s);
  {
    std::lock_guard<std::mutex> lock(server_->mutex);
    server_->copying = false;
  }
  server_->changed.notify_all();
  return copied.exitCode == 0;
}

// 0 when there is no server: the folder could not be made, or the device was unmounted.
std::uint64_t ImageDevice::BytesWritten() const { return server_ ? server_->bytesWritten.load() : 0; }

std::uint64_t ImageDevice::Requests() const { return server_ ? server_->requests.load() : 0; }

}  // namespace testsupport

// Paho 1.3's C library keeps its sockets in lists of its own. When the last
// client is destroyed while a connection attempt is still being taken down,
// the cells of a socket can stay in those lists; the next client's start
// re-initialises the library's allocation bookkeeping, and those few cells
// are then reachable from nowhere. That is the library's, not ours: leaks
// made inside it are not reported, while everything our code allocates still
// is.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libpaho-mqtt3as.so\n";
}

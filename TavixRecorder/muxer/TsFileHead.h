// What the start of a transport-stream file shows of it.
#pragma once

#include <string>

// A transport stream starts with three 188-byte packets, each with the sync
// byte. A file without them (empty, cut inside its first packets, or not a
// stream at all) holds no recording that could ever be converted. A file
// whose start cannot be read (its drive failing) shows neither.
enum class TsFileHead { Stream, NoStream, Unreadable };
TsFileHead ReadTsFileHead(const std::string& nativePath);

// The start was read and is a stream's.
bool CouldBeTransportStream(const std::string& nativePath);

// What the start of a transport-stream file shows of it.
#pragma once

#include <optional>
#include <string>

// A transport stream starts with three 188-byte packets, each with the sync
// byte. A file without them (empty, cut inside its first packets, or not a
// stream at all) holds no recording that could ever be converted. A file
// whose start cannot be read (its drive failing) shows neither.
enum class TsFileHead { Stream, NoStream, Unreadable };
TsFileHead ReadTsFileHead(const std::string& nativePath);

// The start was read and is a stream's.
bool CouldBeTransportStream(const std::string& nativePath);

// How many seconds of recording the file holds: from the earliest time stamp
// near its start to the latest near its end (the PES headers' PTS); nothing
// when it cannot be read or shows no time stamp.
std::optional<double> ReadTsFileSeconds(const std::string& nativePath);

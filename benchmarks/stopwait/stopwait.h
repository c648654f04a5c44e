#ifndef STOPWAIT_H
#define STOPWAIT_H

// What the stop-and-wait sender and the responder share: the device protocol's frames,
// UDP sockets, a monotonic clock and the statistics that the benchmark reports.
// Plain POSIX sockets, no Qt: the pair stands for the least work that the protocol needs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <netinet/in.h>

namespace stopwait {

constexpr int ChunkSize = 1024;
constexpr int ChunkFrameSize = ChunkSize + 9; // FF EE 83 n len-hi len-lo data sum EF FE
constexpr std::uint16_t DevicePort = 9001;

constexpr std::uint8_t CmdVersionQuery = 0x61;
constexpr std::uint8_t CmdUpgrade = 0x81;
constexpr std::uint8_t CmdDeviceStatus = 0x82;
constexpr std::uint8_t CmdChunk = 0x83;
constexpr std::uint8_t CmdChunkAck = 0x84;
constexpr std::uint8_t StatusNextChunk = 1;
constexpr std::uint8_t StatusReady = 3;
constexpr std::uint8_t AckComplete = 0;
constexpr std::uint8_t AckChunkOk = 1;

using Frame = std::vector<std::uint8_t>;

// Sum modulo 256 of frame[2 .. end-1], the checksum that stands at `end`.
std::uint8_t checksum(const std::uint8_t *frame, std::size_t end);

Frame statusFrame(std::uint8_t status);                               // 7 bytes
Frame ackFrame(std::uint8_t chunk, std::uint8_t result);              // 7 bytes
Frame announcementFrame(int chunkCount, std::uint32_t imageChecksum); // 11 bytes
// Writes chunk `number` (1-based) with `length` data bytes into `out`, which holds
// length + 9 bytes; returns the frame's length.
std::size_t writeChunkFrame(std::uint8_t *out, int number, const std::uint8_t *data, int length);

// A UDP socket bound to address:port (SO_REUSEADDR, so that a wildcard and a specific
// socket can share the port), with a receive time-out. Exits the process on failure.
int boundSocket(const std::string &address, std::uint16_t port, int timeoutMs);
sockaddr_in socketAddress(const std::string &address, std::uint16_t port);
void sendFrame(int socket, const std::uint8_t *data, std::size_t length, const sockaddr_in &to);
inline void sendFrame(int socket, const Frame &frame, const sockaddr_in &to)
{
    sendFrame(socket, frame.data(), frame.size(), to);
}
// Receives one datagram; exits the process with `what` in the message on a time-out.
std::size_t receiveFrame(
    int socket, std::uint8_t *buffer, std::size_t size, sockaddr_in *from, const char *what);

std::int64_t nowNs(); // CLOCK_MONOTONIC

// Median (mean of the two middle values for an even count) and nearest-rank percentile.
double median(std::vector<double> values);
double percentile(std::vector<double> values, double percent);

[[noreturn]] void fail(const std::string &message);

// Both programs talk to the sandbox's addresses only (scripts/sandbox.sh): each exits unless it
// runs in the network namespace of its side, the lan side's or the pc side's.
enum class Side { Pc, Lan };
void requireSandbox(Side side);

// Tiny option parser: "--name value" for the names in `valueNames`, "--name" alone for those
// in `flagNames`; anything else, or --help, prints `usage` and exits.
class Options
{
public:
    Options(int argc, char **argv, const char *usage, const std::vector<std::string> &valueNames,
        const std::vector<std::string> &flagNames);
    std::string text(const std::string &name, const std::string &fallback) const;
    int number(const std::string &name, int fallback) const;
    bool flag(const std::string &name) const;

private:
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> flags;
};

} // namespace stopwait

#endif // STOPWAIT_H

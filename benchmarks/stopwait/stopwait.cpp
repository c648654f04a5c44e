/*
 * Builds the protocol's frames, opens and drives the UDP sockets, keeps time and reduces the
 * timings for both benchmark programs. Every frame builder appends the checksum of the bytes from
 * index 2 onwards and then the EF FE end bytes, so the trailer always comes last. boundSocket
 * gives each socket a receive time-out, which receiveFrame turns into a process exit. fail ends
 * the process, so no helper hands an error back to its caller. Options reads argv once in its
 * constructor; text, number and flag only search the pairs and names it stored.
 */
#include "stopwait.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace stopwait {

std::uint8_t checksum(const std::uint8_t *frame, std::size_t end)
{
    std::uint8_t sum = 0;
    // Starting at index 2 leaves the FF EE start bytes out; the cast wraps each addition, so 0x83
    // + 0x90 gives 0x13.
    for (std::size_t i = 2; i < end; ++i)
        sum = static_cast<std::uint8_t>(sum + frame[i]);
    return sum;
}

namespace {

Frame finished(Frame frame)
{
    // The sum covers every byte pushed so far after the start bytes, so it must be pushed before
    // the end bytes, which it never includes.
    frame.push_back(checksum(frame.data(), frame.size()));
    frame.push_back(0xEF);
    frame.push_back(0xFE);
    return frame;
}

} // namespace

Frame statusFrame(std::uint8_t status)
{
    // Four bytes plus the three-byte trailer make the 7-byte frame the responder sends for "next
    // chunk" and "ready".
    return finished({0xFF, 0xEE, CmdDeviceStatus, status});
}

Frame ackFrame(std::uint8_t chunk, std::uint8_t result)
{
    return finished({0xFF, 0xEE, CmdChunkAck, chunk, result});
}

Frame announcementFrame(int chunkCount, std::uint32_t imageChecksum)
{
    // The chunk count travels as its low 8 bits and the image checksum low byte first; 9 bytes
    // plus the trailer make the 11 bytes that waitForAnnouncement requires.
    return finished({0xFF, 0xEE, CmdUpgrade, static_cast<std::uint8_t>(chunkCount & 0xFF),
        static_cast<std::uint8_t>(imageChecksum & 0xFF),
        static_cast<std::uint8_t>((imageChecksum >> 8) & 0xFF),
        static_cast<std::uint8_t>((imageChecksum >> 16) & 0xFF),
        static_cast<std::uint8_t>((imageChecksum >> 24) & 0xFF)});
}

std::size_t writeChunkFrame(std::uint8_t *out, int number, const std::uint8_t *data, int length)
{
    out[0] = 0xFF;
    out[1] = 0xEE;
    out[2] = CmdChunk;
    out[3] = static_cast<std::uint8_t>(number & 0xFF);
    // The data length is big-endian: 1024 is written as 0x04 0x00.
    out[4] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
    out[5] = static_cast<std::uint8_t>(length & 0xFF);
    std::memcpy(out + 6, data, static_cast<std::size_t>(length));
    const std::size_t end = 6 + static_cast<std::size_t>(length);
    // The checksum covers command, number, length and data; for a full chunk end is 1030, and 1033
    // is returned.
    out[end] = checksum(out, end);
    out[end + 1] = 0xEF;
    out[end + 2] = 0xFE;
    return end + 3;
}

sockaddr_in socketAddress(const std::string &address, std::uint16_t port)
{
    sockaddr_in result {};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    // inet_pton returns 1 only for a dotted IPv4 address; a host name or IPv6 text ends the
    // process.
    if (inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1)
        fail("not an IPv4 address: " + address);
    return result;
}

int boundSocket(const std::string &address, std::uint16_t port, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        fail(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    timeval timeout {};
    // 20000 ms gives 20 s and 0 µs; 1500 gives 1 s and 500000 µs. A time-out of 0 means the
    // receive blocks without limit.
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const sockaddr_in local = socketAddress(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
        fail("bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno));
    return fd;
}

void sendFrame(int socket, const std::uint8_t *data, std::size_t length, const sockaddr_in &to)
{
    if (::sendto(socket, data, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
        fail(std::string("sendto: ") + std::strerror(errno));
}

std::size_t receiveFrame(
    int socket, std::uint8_t *buffer, std::size_t size, sockaddr_in *from, const char *what)
{
    for (;;) {
        socklen_t fromLength = sizeof *from;
        const ssize_t length
            = ::recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr *>(from), &fromLength);
        // An empty datagram returns 0, which every caller rejects as too short.
        if (length >= 0)
            return static_cast<std::size_t>(length);
        // A signal interrupts the wait; the loop retries with fromLength reset, since recvfrom may
        // have changed it.
        if (errno == EINTR)
            continue;
        // The SO_RCVTIMEO time-out from boundSocket shows up as EAGAIN or EWOULDBLOCK.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            fail(std::string("timed out waiting for ") + what);
        fail(std::string("recvfrom: ") + std::strerror(errno));
    }
}

std::int64_t nowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The start point is arbitrary, so only differences mean anything; callers divide them by 1000
    // for microseconds.
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // {3,1,2} sorts to {1,2,3} and gives 2; {4,1,3,2} gives (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double percentile(std::vector<double> values, double percent)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: the 90th of 10 values is rank 9, of 5 values ceil(4.5) = 5, the largest; the
    // clamp maps percent 0 to the smallest value and above 100 to the largest.
    const auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

namespace {

std::string namespaceOf(const char *path)
{
    char target[128] = {};
    // readlink writes no terminating zero, so the returned length bounds the string; any failure
    // gives an empty string, which requireSandbox treats as outside.
    const ssize_t length = ::readlink(path, target, sizeof target - 1);
    return length > 0 ? std::string(target, std::size_t(length)) : std::string();
}

} // namespace

void requireSandbox(Side side)
{
    const char *pc = std::getenv("FWU_SANDBOX");
    const char *lan = std::getenv("FWU_LAN_NETNS");
    const std::string own = namespaceOf("/proc/self/ns/net");
    // The pc side compares with the text of FWU_SANDBOX itself, the lan side with the link read
    // from the path in FWU_LAN_NETNS; both variables must be set for either side.
    const bool inside
        = pc && lan && !own.empty() && own == (side == Side::Pc ? std::string(pc) : namespaceOf(lan));
    if (!inside)
        fail(std::string("not on the ") + (side == Side::Pc ? "pc" : "lan")
            + " side of the network sandbox: run it through benchmarks/transfer.sh");
}

void fail(const std::string &message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    // Status 1, apart from 2 for a bad option and 0 for --help.
    std::exit(1);
}

Options::Options(int argc, char **argv, const char *usage, const std::vector<std::string> &valueNames,
    const std::vector<std::string> &flagNames)
{
    const auto known = [](const std::vector<std::string> &names, const std::string &name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An argument without a leading "--" gets an empty name and so falls through to the error
        // branch.
        const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(2) : std::string();
        // A value name given last, with no value after it, fails both tests and exits with status
        // 2.
        if (known(flagNames, name)) {
            flags.push_back(name);
        } else if (known(valueNames, name) && i + 1 < argc) {
            // The next argument is taken as it is, even if it starts with "--".
            values.emplace_back(name, argv[++i]);
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else {
            std::fprintf(stderr, "unknown option or missing value: %s\n", arg.c_str());
            std::fputs(usage, stderr);
            std::exit(2);
        }
    }
}

std::string Options::text(const std::string &name, const std::string &fallback) const
{
    // The last occurrence wins: "--runs 3 --runs 7" gives "7".
    std::string result = fallback;
    for (const auto &value : values) {
        if (value.first == name)
            result = value.second;
    }
    return result;
}

int Options::number(const std::string &name, int fallback) const
{
    // An empty value, as in --runs "", counts as absent and yields the fallback.
    const std::string value = text(name, std::string());
    if (value.empty())
        return fallback;
    char *end = nullptr;
    const long result = std::strtol(value.c_str(), &end, 10);
    // "5x" fails on the trailing text and "-3" on the range; the 0 to 1000000 range keeps the
    // conversion to int from overflowing.
    if (*end != '\0' || result < 0 || result > 1000000)
        fail("--" + name + ": not a number: " + value);
    return int(result);
}

bool Options::flag(const std::string &name) const
{
    return std::find(flags.begin(), flags.end(), name) != flags.end();
}

} // namespace stopwait

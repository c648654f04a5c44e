// The least that a sender of this protocol has to do: announce the image, then send one
// 1033-byte chunk frame for every "send the next chunk" status and every acknowledgement.
// Timed by the responder on the other side of the link, it gives the limit that the
// updater's own transfer is compared with. It sends from a port of its own (4456), so that it
// can run while the updater holds port 4455.

#include "stopwait.h"

#include <iostream>
#include <random>
#include <string>

using namespace stopwait;

namespace {

const char Usage[] = "usage: fwu-bench-sender [options]\n"
                     "Sends a whole image, stop-and-wait, to a device; run it on the pc side.\n"
                     "  --bind ADDR        local address (default 10.99.0.10)\n"
                     "  --port N           local port (default 4456)\n"
                     "  --device ADDR      the device's address, port 9001 (default 10.99.0.21)\n"
                     "  --chunks N         full 1024-byte chunks per transfer (default 255)\n"
                     "  --runs N           transfers (default 5)\n"
                     "  --paced            one transfer for each line on stdin, until its end (in place\n"
                     "                     of --runs)\n"
                     "  --timeout-ms N     give up when an answer is this late (default 20000)\n";

} // namespace

int main(int argc, char **argv)
{
    const Options options(
        argc, argv, Usage, {"bind", "port", "device", "chunks", "runs", "timeout-ms"}, {"paced"});
    requireSandbox(Side::Pc);
    const bool paced = options.flag("paced");
    const int chunks = options.number("chunks", 255);
    const int runs = options.number("runs", 5);
    if (chunks < 1 || chunks > 255)
        fail("--chunks: 1 to 255");
    const int port = options.number("port", 4456);
    if (port < 1 || port > 65535)
        fail("--port: 1 to 65535");

    const int socket = boundSocket(options.text("bind", "10.99.0.10"), static_cast<std::uint16_t>(port),
        options.number("timeout-ms", 20000));
    const sockaddr_in device = socketAddress(options.text("device", "10.99.0.21"), DevicePort);

    std::vector<std::uint8_t> payload(std::size_t(chunks) * ChunkSize);
    std::mt19937 random(7);
    for (auto &byte : payload)
        byte = static_cast<std::uint8_t>(random());

    std::vector<std::uint8_t> frame(ChunkFrameSize);
    std::uint8_t answer[64];
    std::string line;
    const auto sendChunk = [&](int number) {
        const std::size_t length = writeChunkFrame(
            frame.data(), number, payload.data() + std::size_t(number - 1) * ChunkSize, ChunkSize);
        sendFrame(socket, frame.data(), length, device);
    };

    for (int run = 1; paced || run <= runs; ++run) {
        // One process for every run, like the updater: a fresh one would start each run cold.
        if (paced && !std::getline(std::cin, line))
            break;
        sendFrame(socket, announcementFrame(chunks, 0), device);
        for (bool done = false; !done;) {
            sockaddr_in from {};
            const std::size_t length
                = receiveFrame(socket, answer, sizeof answer, &from, "the device's answer");
            if (length < 5 || answer[0] != 0xFF || answer[1] != 0xEE)
                continue;
            if (answer[2] == CmdDeviceStatus && answer[3] == StatusNextChunk) {
                sendChunk(1);
            } else if (answer[2] == CmdChunkAck && answer[4] == AckChunkOk && answer[3] < chunks) {
                sendChunk(answer[3] + 1);
            } else if (answer[2] == CmdChunkAck && answer[4] == AckComplete) {
                done = true;
            } else {
                fail("unexpected answer from the device");
            }
        }
    }
    return 0;
}

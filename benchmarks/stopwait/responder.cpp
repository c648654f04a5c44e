// Plays the device for the transfer benchmark, with no delay of its own: answers the image
// announcement with "send the next chunk" and every chunk with an acknowledgement at once,
// and times each transfer from its side of the link:
//   transfer:   announcement received -> last chunk received
//   turnaround: acknowledgement sent -> next chunk received, for every chunk but the first
//
// Two kinds of transfer: "limit", started by any announcement (our stop-and-wait sender), and
// "tool", started by the responder itself, which answers the real program's next version
// query with status 3 (ready). With --interleave every run is one of each, in that order, so
// that both kinds see the same machine. One line per transfer and a summary line per kind,
// "key=value" pairs, go to stdout.

#include "stopwait.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include <sys/socket.h>
#include <unistd.h>

using namespace stopwait;

namespace {

const char Usage[] = "usage: fwu-bench-responder [options]\n"
                     "Plays the device on ADDRESS:9001 for a timed transfer; run it on the lan side.\n"
                     "  --address ADDR     the device's address (default 10.99.0.21)\n"
                     "  --chunks N         chunks expected per transfer (default 255)\n"
                     "  --runs N           runs to time (default 5)\n"
                     "  --trigger          every run is a \"tool\" transfer: answer the next version query\n"
                     "                     broadcast to port 9001 with status 3 (ready), which starts\n"
                     "                     the real program's transfer\n"
                     "  --interleave       every run is a \"limit\" transfer (any announcement), then a\n"
                     "                     \"tool\" transfer\n"
                     "  --ready-file PATH  created once the sockets are bound\n"
                     "  --output FILE      write the payload of the last \"tool\" transfer\n"
                     "  --samples FILE     write every turnaround: kind, run, chunk, microseconds\n"
                     "  --timeout-ms N     give up when a frame is this late (default 20000)\n";

struct Responder
{
    int unicast = -1;   // ADDRESS:9001, for the dialogue and every answer
    int broadcast = -1; // 0.0.0.0:9001, for the version queries that start a run
    int chunks = 0;
    std::vector<std::uint8_t> payload;
    std::size_t payloadSize = 0;

    void waitForVersionQuery();
    sockaddr_in waitForAnnouncement(std::int64_t *receivedAt);
    void checkChunk(const std::uint8_t *frame, std::size_t length, int expected);
    // One whole transfer; returns its time and adds its turnarounds (both in microseconds).
    double transfer(std::vector<double> *turnarounds);
};

void Responder::waitForVersionQuery()
{
    std::uint8_t buffer[64];
    sockaddr_in from {};
    // Queries that queued up during the last run are stale: wait for a fresh one.
    while (::recv(broadcast, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) { }
    for (;;) {
        const std::size_t length = receiveFrame(broadcast, buffer, sizeof buffer, &from, "a version query");
        if (length >= 3 && buffer[0] == 0xFF && buffer[1] == 0xEE && buffer[2] == CmdVersionQuery)
            break;
    }
    sendFrame(unicast, statusFrame(StatusReady), from);
}

sockaddr_in Responder::waitForAnnouncement(std::int64_t *receivedAt)
{
    std::uint8_t buffer[64];
    sockaddr_in from {};
    for (;;) {
        const std::size_t length
            = receiveFrame(unicast, buffer, sizeof buffer, &from, "the image announcement");
        *receivedAt = nowNs();
        if (length == 11 && buffer[0] == 0xFF && buffer[1] == 0xEE && buffer[2] == CmdUpgrade)
            break;
        std::fprintf(stderr, "ignored a %zu-byte datagram while waiting for the announcement\n", length);
    }
    if (buffer[3] != (chunks & 0xFF))
        fail("announcement of " + std::to_string(buffer[3]) + " chunks, expected " + std::to_string(chunks));
    return from;
}

void Responder::checkChunk(const std::uint8_t *frame, std::size_t length, int expected)
{
    const std::string which = "chunk " + std::to_string(expected) + ": ";
    if (length < 10 || frame[0] != 0xFF || frame[1] != 0xEE || frame[2] != CmdChunk)
        fail(which + "not a chunk frame (" + std::to_string(length) + " bytes)");
    if (frame[3] != (expected & 0xFF))
        fail(which + "got chunk number " + std::to_string(frame[3]));
    const std::size_t dataLength = std::size_t(frame[4]) << 8 | frame[5];
    if (dataLength + 9 != length || dataLength > std::size_t(ChunkSize)
        || (expected < chunks && dataLength != std::size_t(ChunkSize)))
        fail(which + "length field " + std::to_string(dataLength) + " in a " + std::to_string(length)
            + "-byte frame");
    if (frame[length - 3] != checksum(frame, length - 3) || frame[length - 2] != 0xEF
        || frame[length - 1] != 0xFE)
        fail(which + "bad checksum or end bytes");
    const std::size_t offset = std::size_t(expected - 1) * ChunkSize;
    std::memcpy(payload.data() + offset, frame + 6, dataLength);
    payloadSize = offset + dataLength;
}

double Responder::transfer(std::vector<double> *turnarounds)
{
    std::vector<std::uint8_t> frame(ChunkFrameSize + 64);
    const Frame nextChunk = statusFrame(StatusNextChunk);
    std::int64_t announcedAt = 0;
    const sockaddr_in peer = waitForAnnouncement(&announcedAt);
    sendFrame(unicast, nextChunk, peer);

    std::int64_t ackSentAt = 0;
    std::int64_t lastChunkAt = 0;
    for (int chunk = 1; chunk <= chunks; ++chunk) {
        sockaddr_in from {};
        const std::size_t length = receiveFrame(unicast, frame.data(), frame.size(), &from, "a chunk");
        const std::int64_t receivedAt = nowNs();
        if (chunk > 1)
            turnarounds->push_back(double(receivedAt - ackSentAt) / 1000.0);
        const bool last = chunk == chunks;
        const Frame ack = ackFrame(static_cast<std::uint8_t>(chunk & 0xFF), last ? AckComplete : AckChunkOk);
        ackSentAt = nowNs();
        sendFrame(unicast, ack, peer);
        // Checked once the answer is out, so that the check never counts as the sender's time.
        checkChunk(frame.data(), length, chunk);
        if (last)
            lastChunkAt = receivedAt;
    }
    return double(lastChunkAt - announcedAt) / 1000.0;
}

struct Figures
{
    std::vector<double> transfers;
    std::vector<double> turnarounds;

    void print(const std::string &prefix) const
    {
        std::printf("%s transfer_median_us=%.1f transfer_p90_us=%.1f turnaround_median_us=%.2f "
                    "turnaround_p90_us=%.2f samples=%zu\n",
            prefix.c_str(), median(transfers), percentile(transfers, 90), median(turnarounds),
            percentile(turnarounds, 90), turnarounds.size());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char **argv)
{
    const Options options(argc, argv, Usage,
        {"address", "chunks", "runs", "ready-file", "output", "samples", "timeout-ms"},
        {"trigger", "interleave"});
    requireSandbox(Side::Lan);
    const std::string address = options.text("address", "10.99.0.21");
    const int runs = options.number("runs", 5);
    const int timeoutMs = options.number("timeout-ms", 20000);
    std::vector<std::string> kinds;
    if (options.flag("interleave"))
        kinds = {"limit", "tool"};
    else if (options.flag("trigger"))
        kinds = {"tool"};
    else
        kinds = {"limit"};
    const bool triggers = kinds.back() == "tool";

    Responder responder;
    responder.chunks = options.number("chunks", 255);
    if (responder.chunks < 1 || responder.chunks > 255)
        fail("--chunks: 1 to 255");
    responder.payload.resize(std::size_t(responder.chunks) * ChunkSize);
    responder.unicast = boundSocket(address, DevicePort, timeoutMs);
    if (triggers)
        responder.broadcast = boundSocket("0.0.0.0", DevicePort, timeoutMs);

    const std::string readyFile = options.text("ready-file", std::string());
    if (!readyFile.empty())
        std::ofstream(readyFile) << "listening\n";

    const std::string samplesFile = options.text("samples", std::string());
    std::ofstream samples;
    if (!samplesFile.empty())
        samples.open(samplesFile);
    std::vector<Figures> figures(kinds.size());
    std::vector<std::uint8_t> lastToolPayload;
    for (int run = 1; run <= runs; ++run) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            if (kinds[k] == "tool")
                responder.waitForVersionQuery();
            Figures thisRun;
            thisRun.transfers.push_back(responder.transfer(&thisRun.turnarounds));
            for (std::size_t i = 0; i < thisRun.turnarounds.size() && samples.is_open(); ++i)
                samples << kinds[k] << ' ' << run << ' ' << i + 2 << ' ' << thisRun.turnarounds[i] << '\n';
            thisRun.print(kinds[k] + " run=" + std::to_string(run));
            figures[k].transfers.push_back(thisRun.transfers.front());
            figures[k].turnarounds.insert(
                figures[k].turnarounds.end(), thisRun.turnarounds.begin(), thisRun.turnarounds.end());
            if (kinds[k] == "tool")
                lastToolPayload.assign(responder.payload.begin(),
                    responder.payload.begin() + static_cast<std::ptrdiff_t>(responder.payloadSize));
        }
    }
    for (std::size_t k = 0; k < kinds.size(); ++k)
        figures[k].print("summary " + kinds[k]);

    const std::string output = options.text("output", std::string());
    if (!output.empty()) {
        std::ofstream file(output, std::ios::binary);
        file.write(
            reinterpret_cast<const char *>(lastToolPayload.data()), std::streamsize(lastToolPayload.size()));
        if (!file)
            fail("cannot write " + output);
    }
    return 0;
}

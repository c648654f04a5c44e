// The upgrade dialogue with a device, through real UDP: simulated devices on the sandbox's lan
// side answer the window (or are driven line by line with --manual), and the test watches what
// each device receives, the debug trace and the window's widgets.

#include "bytepattern.h"
#include "devicesimulator.h"
#include "filecontents.h"
#include "firmwarefile.h"
#include "mainwindow.h"
#include "sandboxguard.h"
#include "statustexts.h"
#include "testmain.h"
#include "tracecapture.h"
#include "updateserver.h"
#include "windowprobe.h"
#include "workingdirectory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Everything a device received from the window since `from`, except the version queries
// that the poll tick broadcasts every second.
QList<QJsonObject> dialogueFrames(DeviceSimulator &sim, int from = 0)
{
    QList<QJsonObject> frames;
    const QList<QJsonObject> all = sim.events();
    for (int i = from; i < all.size(); ++i) {
        if (eventName(all.at(i)) == QLatin1String("rx") && !isVersionQuery(all.at(i)))
            frames.append(all.at(i));
    }
    return frames;
}

QList<int> chunksReceived(DeviceSimulator &sim, int from = 0)
{
    QList<int> chunks;
    const QList<QJsonObject> frames = dialogueFrames(sim, from);
    for (const QJsonObject &frame : frames) {
        if (isChunk(frame))
            chunks.append(frame.value(QStringLiteral("chunk")).toInt());
    }
    return chunks;
}

bool waitForChunk(DeviceSimulator &sim, int chunk, int from)
{
    return sim.waitFor(
        [chunk](const QJsonObject &event) {
            return isChunk(event) && event.value(QStringLiteral("chunk")).toInt() == chunk;
        },
        5000, from);
}

// Waits until the device has received a version query sent after this call: the window sends
// its frames in order, so whatever it sent to the device before has arrived by then.
bool settle(DeviceSimulator &sim)
{
    return sim.waitFor(isVersionQuery, 5000, sim.events().size());
}

// The (chunk, result) pairs of the two "0x84:" trace messages of each acknowledgement.
QList<QPair<int, int>> acknowledgementTraces(const QStringList &messages)
{
    QList<QPair<int, int>> pairs;
    QList<int> values;
    for (const QString &message : messages) {
        if (message.startsWith(QLatin1String("0x84: ")))
            values.append(message.mid(6).toInt());
    }
    for (int i = 0; i + 1 < values.size(); i += 2)
        pairs.append({values.at(i), values.at(i + 1)});
    return pairs;
}

// True when `expected` appears in `messages` in this order (other messages may come between).
bool containsInOrder(const QStringList &messages, const QStringList &expected, QString *missing)
{
    int next = 0;
    for (const QString &message : messages) {
        if (next < expected.size() && message == expected.at(next))
            ++next;
    }
    if (next < expected.size() && missing)
        *missing = QStringLiteral("\"%1\" (item %2) not found in order").arg(expected.at(next)).arg(next);
    return next == expected.size();
}

} // namespace

class TestDialogue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void restartingThenReady();
    void successEnablesTheButtonLater();
    void failureResult();
    void readyFromAnotherHostRestartsTheTransfer();
    void foreignSendersAreIgnored();
    void nextChunkFollowsTheToolsOwnCounter();
    void progressValue_data();
    void progressValue();
    void imageCheckedAtReady_data();
    void imageCheckedAtReady();
    void requestsOutsideTheChunkRange();
    void readyWhileDownloading();

private:
    int traceCount(const QString &message) const { return trace->programMessages().count(message); }
    QStringList traceSince(int from) const { return trace->programMessages().mid(from); }
    // Sends a control line to the window and waits until the window has traced the frame.
    bool sendToTool(DeviceSimulator &sim, const QString &control);
    bool startServer(UpdateServer &server, const QByteArray &image, const QJsonObject &firmwareRoute = {});

    std::optional<WorkingDirectory> workDir;
    std::unique_ptr<TraceCapture> trace;
};

void TestDialogue::init()
{
    // "firmware.bin" is read from (and downloaded into) the working directory.
    workDir.emplace();
    QVERIFY(workDir->isValid());
    trace = std::make_unique<TraceCapture>();
}

void TestDialogue::cleanup()
{
    trace.reset();
    workDir.reset();
}

bool TestDialogue::sendToTool(DeviceSimulator &sim, const QString &control)
{
    const QStringList words = control.split(QLatin1Char(' '));
    // "status S" is traced once as "0x82: S", "ack N R" twice as "0x84: N" and "0x84: R".
    const QString prefix
        = words.first() == QLatin1String("ack") ? QStringLiteral("0x84:") : QStringLiteral("0x82:");
    const auto tracedFrames = [this, &prefix] {
        int count = 0;
        const QStringList messages = trace->programMessages();
        for (const QString &message : messages)
            count += message.startsWith(prefix) ? 1 : 0;
        return count;
    };
    const int expected = tracedFrames() + (words.first() == QLatin1String("ack") ? 2 : 1);
    sim.command(toWindow(control));
    return QTest::qWaitFor([&] { return tracedFrames() >= expected; }, 5000);
}

bool TestDialogue::startServer(
    UpdateServer &server, const QByteArray &image, const QJsonObject &firmwareRoute)
{
    if (!writeFile(server.root() + QStringLiteral("/firmware.bin"), image) || !server.start())
        return false;
    QJsonObject route = firmwareRoute;
    route.insert(QStringLiteral("body_file"), QStringLiteral("firmware.bin"));
    server.setRoute(QStringLiteral("/fw/firmware.bin"), route);
    server.setUpdateReply({{QStringLiteral("body"),
        QStringLiteral("2.4.1#-#") + UpdateServer::url(QStringLiteral("/fw/firmware.bin"))}});
    return true;
}

// The whole road: click, download, the device restarts twice, then takes the image.
void TestDialogue::restartingThenReady()
{
    const QString made = workDir->filePath(QStringLiteral("made.bin"));
    QProcess make;
    make.start(QStringLiteral("python3"),
        {sourceDir() + QStringLiteral("/tools/make_firmware.py"), made, QStringLiteral("--size"),
            QStringLiteral("2500"), QStringLiteral("--seed"), QStringLiteral("7")});
    QVERIFY(make.waitForFinished(10000));
    QCOMPARE(make.exitCode(), 0);
    const QByteArray image = readFile(made);
    QCOMPARE(image.size(), 2508);
    const QByteArray payload = image.mid(8);
    const quint32 checksum = crc32(payload);
    QCOMPARE(image.mid(4, 4), littleEndian(checksum));
    UpdateServer server;
    QVERIFY(startServer(server, image));

    const QString received = workDir->filePath(QStringLiteral("received.bin"));
    DeviceSimulator device(1);
    QVERIFY(device.start(
        {QStringLiteral("--restarts"), QStringLiteral("2"), QStringLiteral("--output"), received}));

    MainWindow window;
    const WindowProbe probe(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(probe.button()->isEnabled(), 10000);
    QTest::mouseClick(probe.button(), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(probe.status()->text(), text(StatusText::Restarting), 10000);
    QVERIFY(device.waitForEvent(QStringLiteral("complete"), 15000));
    QTRY_COMPARE(probe.status()->text(), text(StatusText::Succeeded));
    QCOMPARE(probe.progress()->value(), 100);
    // The bar's painting is held back during the transfer: the screen must end up showing 100%.
    QTRY_VERIFY(screenIsCurrent(probe.progress()));
    QCOMPARE(readFile(received), payload);
    QCOMPARE(readFile(QStringLiteral("firmware.bin")), image);

    const QList<QJsonObject> announced = device.events(QStringLiteral("announce"));
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.first().value(QStringLiteral("chunks")).toInt(), 3);
    QCOMPARE(quint32(announced.first().value(QStringLiteral("checksum")).toDouble()), checksum);

    // Once after the download, then again on each of the next two ticks, each time right
    // after that tick's version query; the ready answer ends the repetition.
    QVERIFY(settle(device));
    QVERIFY(settle(device));
    QList<QJsonObject> frames;
    const QList<QJsonObject> events = device.events();
    for (const QJsonObject &event : events) {
        if (eventName(event) == QLatin1String("rx"))
            frames.append(event);
    }
    QList<int> requests;
    for (int i = 0; i < frames.size(); ++i) {
        if (isUpgradeRequest(frames.at(i)))
            requests.append(i);
    }
    QCOMPARE(requests.size(), 3);
    QVERIFY(isVersionQuery(frames.at(requests.at(1) - 1)));
    QVERIFY(isVersionQuery(frames.at(requests.at(2) - 1)));

    QString missing;
    QVERIFY2(containsInOrder(trace->programMessages(),
                 {"downloaded!!!!!", "starting burn.", "0x82: 2", "waiting to restart!!", "starting burn.",
                     "0x82: 2", "waiting to restart!!", "starting burn.", "0x82: 3",
                     QStringLiteral("fileCheckSum: %1").arg(checksum), "0x82: 1", "0x84: 1", "0x84: 1",
                     "0x84: 2", "0x84: 1", "0x84: 3", "0x84: 0"},
                 &missing),
        qPrintable(missing));
    QCOMPARE(traceCount(QStringLiteral("waiting to restart!!")), 2);
}

// Success: the bar at 100 and the success text at once, the button back only 8000 ms later.
// A second AckComplete arms a second timer: the button comes back a second time.
void TestDialogue::successEnablesTheButtonLater()
{
    const QByteArray payload = pattern(2500);
    QVERIFY(writeFile(QStringLiteral("firmware.bin"), imageFor(payload)));
    const QString received = workDir->filePath(QStringLiteral("received.bin"));
    DeviceSimulator device(1);
    QVERIFY(device.start({QStringLiteral("--output"), received}));

    MainWindow window;
    const WindowProbe probe(&window);
    QVERIFY(sendToTool(device, QStringLiteral("status 3")));
    QVERIFY(device.waitForEvent(QStringLiteral("complete")));
    QTRY_COMPARE(probe.status()->text(), text(StatusText::Succeeded));
    QElapsedTimer sinceSuccess;
    sinceSuccess.start();
    QCOMPARE(probe.progress()->value(), 100);
    QVERIFY(!probe.button()->isEnabled());
    QCOMPARE(readFile(received), payload);
    QCOMPARE(
        device.events(QStringLiteral("complete")).first().value(QStringLiteral("crc_ok")).toBool(), true);

    QTest::qWait(1000);
    QVERIFY(sendToTool(device, QStringLiteral("ack 3 0")));
    QVERIFY(!probe.button()->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(probe.button()->isEnabled(), 10000);
    QVERIFY2(sinceSuccess.elapsed() >= 7000, qPrintable(QString::number(sinceSuccess.elapsed())));
    probe.button()->setEnabled(false);
    QTRY_VERIFY_WITH_TIMEOUT(probe.button()->isEnabled(), 5000);
    QCOMPARE(probe.status()->text(), text(StatusText::Succeeded));
}

// A failure result: the failure text and the button at once; the bar keeps its value.
void TestDialogue::failureResult()
{
    QVERIFY(writeFile(QStringLiteral("firmware.bin"), imageFor(pattern(2500))));
    DeviceSimulator device(1);
    QVERIFY(device.start({QStringLiteral("--fail-at"), QStringLiteral("2")}));

    MainWindow window;
    const WindowProbe probe(&window);
    QVERIFY(sendToTool(device, QStringLiteral("status 3")));
    QTRY_COMPARE(probe.status()->text(), text(StatusText::Failed));
    QVERIFY(probe.button()->isEnabled());
    QCOMPARE(probe.progress()->value(), 33); // chunk 1 of 3 was taken

    QVERIFY(settle(device));
    QCOMPARE(chunksReceived(device), (QList<int> {1, 2}));
    QCOMPARE(acknowledgementTraces(trace->programMessages()), (QList<QPair<int, int>> {{1, 1}, {2, 2}}));
}

// The last device to report ready is the device: a ready answer from a second host in the
// middle of a transfer starts over with that host, and the first host's late answers only
// show in the trace.
void TestDialogue::readyFromAnotherHostRestartsTheTransfer()
{
    const QByteArray payload = pattern(10000);
    QVERIFY(writeFile(QStringLiteral("firmware.bin"), imageFor(payload)));
    DeviceSimulator first(1);
    QVERIFY(first.start({QStringLiteral("--ack-delay-ms"), QStringLiteral("1000"), QStringLiteral("--output"),
        workDir->filePath(QStringLiteral("first.bin"))}));
    DeviceSimulator second(2);
    QVERIFY(second.start({QStringLiteral("--output"), workDir->filePath(QStringLiteral("second.bin"))}));

    MainWindow window;
    const WindowProbe probe(&window);
    QVERIFY(sendToTool(first, QStringLiteral("status 3")));
    QVERIFY(waitForChunk(first, 1, 0));

    QVERIFY(sendToTool(second, QStringLiteral("status 3")));
    QVERIFY(second.waitForEvent(QStringLiteral("complete")));
    QCOMPARE(dialogueFrames(second).size(), 11); // a fresh announcement, then chunks 1 to 10
    QVERIFY(isAnnouncement(dialogueFrames(second).first()));
    QCOMPARE(second.events(QStringLiteral("announce")).size(), 1);
    QCOMPARE(readFile(workDir->filePath(QStringLiteral("second.bin"))), payload);
    QTRY_COMPARE(probe.status()->text(), text(StatusText::Succeeded));

    // The first host's acknowledgement of chunk 1 comes a second late, then its chunk request.
    QVERIFY(first.waitFor(
        [](const QJsonObject &event) {
            return eventName(event) == QLatin1String("tx")
                && event.value(QStringLiteral("hex")).toString().startsWith(QLatin1String("ffee840101"));
        },
        5000));
    QTRY_COMPARE(acknowledgementTraces(trace->programMessages()).count(qMakePair(1, 1)), 2);
    QVERIFY(sendToTool(first, QStringLiteral("status 1")));

    QVERIFY(settle(first));
    QVERIFY(settle(second));
    QCOMPARE(chunksReceived(first), QList<int> {1});
    QCOMPARE(dialogueFrames(second).size(), 11);
    QCOMPARE(probe.status()->text(), text(StatusText::Succeeded));
    QCOMPARE(probe.progress()->value(), 100);
    QVERIFY(!QFile::exists(workDir->filePath(QStringLiteral("first.bin"))));
}

// Chunk requests and acknowledgements count only from the device (the last host that reported
// ready): from anyone else, or before any device, they have their traces and nothing else.
void TestDialogue::foreignSendersAreIgnored()
{
    QVERIFY(writeFile(QStringLiteral("firmware.bin"), imageFor(pattern(2500))));
    DeviceSimulator device(1);
    QVERIFY(device.start({QStringLiteral("--manual")}));
    DeviceSimulator stranger(2);
    QVERIFY(stranger.start({QStringLiteral("--manual")}));

    MainWindow window;
    const WindowProbe probe(&window);
    const QStringList foreign {QStringLiteral("status 1"), QStringLiteral("ack 1 1"),
        QStringLiteral("ack 1 0"), QStringLiteral("ack 1 2")};

    // No device yet.
    for (const QString &control : foreign)
        QVERIFY(sendToTool(device, control));
    QVERIFY(settle(device));
    QVERIFY(dialogueFrames(device).isEmpty());
    QCOMPARE(probe.status()->text(), text(StatusText::CheckingForUpdate));
    QCOMPARE(probe.progress()->value(), 0);
    QVERIFY(!probe.button()->isEnabled());

    QVERIFY(sendToTool(device, QStringLiteral("status 3")));
    QTRY_COMPARE(dialogueFrames(device).size(), 1);
    QVERIFY(isAnnouncement(dialogueFrames(device).first()));
    const int deviceMark = device.events().size();
    const int strangerMark = stranger.events().size();
    const int traceMark = trace->programMessages().size();

    for (const QString &control : foreign)
        QVERIFY(sendToTool(stranger, control));
    QVERIFY(settle(device));
    QVERIFY(settle(stranger));
    QVERIFY(dialogueFrames(device, deviceMark).isEmpty());
    QVERIFY(dialogueFrames(stranger, strangerMark).isEmpty());
    QCOMPARE(traceSince(traceMark).filter(QRegularExpression(QStringLiteral("^0x8[24]: "))),
        (QStringList {"0x82: 1", "0x84: 1", "0x84: 1", "0x84: 1", "0x84: 0", "0x84: 1", "0x84: 2"}));
    QCOMPARE(probe.status()->text(), text(StatusText::DeviceFound));
    QCOMPARE(probe.progress()->value(), 0);
    QVERIFY(!probe.button()->isEnabled());

    // The stranger's chunk request did not move the window's counter.
    QVERIFY(sendToTool(device, QStringLiteral("status 1")));
    QVERIFY(waitForChunk(device, 1, deviceMark));
    QCOMPARE(probe.status()->text(), text(StatusText::Upgrading));
}

// StatusNextChunk names no chunk: the window sends its own next one, whatever the
// acknowledgements did meanwhile. A ready report starts the count again from 1.
// A taken StatusNextChunk also ends the wait for a restarting device.
void TestDialogue::nextChunkFollowsTheToolsOwnCounter()
{
    QVERIFY(writeFile(QStringLiteral("firmware.bin"), imageFor(pattern(10 * 1024))));
    DeviceSimulator device(1);
    QVERIFY(device.start({QStringLiteral("--manual")}));

    MainWindow window;
    const WindowProbe probe(&window);
    QVERIFY(sendToTool(device, QStringLiteral("status 3")));
    QVERIFY(sendToTool(device, QStringLiteral("status 2")));
    QVERIFY(sendToTool(device, QStringLiteral("status 1")));
    QVERIFY(waitForChunk(device, 1, 0));
    QCOMPARE(probe.progress()->value(), 0);
    // No more upgrade requests on the ticks.
    const int afterRequest = device.events().size();
    QVERIFY(settle(device));
    QVERIFY(settle(device));
    const QList<QJsonObject> later = dialogueFrames(device, afterRequest);
    QVERIFY(std::none_of(later.cbegin(), later.cend(), isUpgradeRequest));
    QVERIFY(sendToTool(device, QStringLiteral("status 1")));
    QVERIFY(waitForChunk(device, 2, 0));
    QCOMPARE(probe.progress()->value(), 0);
    QCOMPARE(probe.status()->text(), text(StatusText::Upgrading));

    const int mark = device.events().size();
    QVERIFY(sendToTool(device, QStringLiteral("status 3")));
    QVERIFY(sendToTool(device, QStringLiteral("status 1")));
    for (int chunk = 1; chunk <= 4; ++chunk)
        QVERIFY(sendToTool(device, QStringLiteral("ack %1 1").arg(chunk)));
    QVERIFY(waitForChunk(device, 5, mark));
    QCOMPARE(probe.progress()->value(), 40);

    QVERIFY(sendToTool(device, QStringLiteral("status 1")));
    QVERIFY(settle(device));
    QCOMPARE(chunksReceived(device), (QList<int> {1, 2, 1, 2, 3, 4, 5, 2}));
    QCOMPARE(dialogueFrames(device, mark).size(), 7); // the fresh announcement, then six chunks
    QVERIFY(isAnnouncement(dialogueFrames(device, mark).first()));
    QCOMPARE(probe.progress()->value(), 0);
}

void TestDialogue::progressValue_data()
{
    QTest::addColumn<int>("chunkCount");
    QTest::addColumn<int>("acknowledged");
    QTest::addColumn<int>("bar");

    // n / chunkCount goes through a single-precision float: some values come out one lower.
    QTest::newRow("29 of 100") << 100 << 29 << 28;
    QTest::newRow("7 of 10") << 10 << 7 << 69;
    QTest::newRow("57 of 100") << 100 << 57 << 56;
    QTest::newRow("1 of 3") << 3 << 1 << 33;
    QTest::newRow("50 of 100") << 100 << 50 << 50;
}

void TestDialogue::progressValue()
{
    QFETCH(int, chunkCount);
    QFETCH(int, acknowledged);
    QFETCH(int, bar);

    QVERIFY(writeFile(QStringLiteral("firmware.bin"), imageFor(pattern(chunkCount * 1024 - 100))));
    DeviceSimulator device(1);
    QVERIFY(device.start({QStringLiteral("--manual")}));

    MainWindow window;
    const WindowProbe probe(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(sendToTool(device, QStringLiteral("status 3")));
    QVERIFY(sendToTool(device, QStringLiteral("ack %1 1").arg(acknowledged)));
    QCOMPARE(probe.progress()->value(), bar);
    QVERIFY(waitForChunk(device, acknowledged + 1, 0));
    // With no acknowledgement after it, the held-back paint still shows this last value.
    QTRY_VERIFY(screenIsCurrent(probe.progress()));
}

void TestDialogue::imageCheckedAtReady_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QByteArray>("announcement"); // empty: none sent
    QTest::addColumn<QString>("checksumTrace");   // empty: none

    const QByteArray checksum298 = QByteArray::fromHex("2a010000");
    const QString corrupt = text(StatusText::FirmwareCorrupt);
    const QString found = text(StatusText::DeviceFound);

    QTest::newRow("wrong first byte")
        << true << QByteArray::fromHex("003812342a010000aabbcc") << corrupt << QByteArray() << QString();
    QTest::newRow("empty file") << true << QByteArray() << corrupt << QByteArray() << QString();
    QTest::newRow("83 38 12") << true << QByteArray::fromHex("833812") << corrupt << QByteArray()
                              << QString();
    QTest::newRow("file absent") << false << QByteArray() << found << QByteArray() << QString();
    QTest::newRow("8 bytes, no payload")
        << true << imageFile(checksum298, {}) << found << QByteArray::fromHex("ffee81002a010000aceffe")
        << QStringLiteral("fileCheckSum: 298");
    QTest::newRow("2500 bytes") << true << imageFile(checksum298, pattern(2500)) << found
                                << QByteArray::fromHex("ffee81032a010000afeffe")
                                << QStringLiteral("fileCheckSum: 298");
    QTest::newRow("checksum FF FF FF FF")
        << true << imageFile(QByteArray::fromHex("ffffffff"), pattern(1)) << found
        << QByteArray::fromHex("ffee8101ffffffff7eeffe") << QStringLiteral("fileCheckSum: 4294967295");
    QTest::newRow("255 chunks") << true << imageFile(QByteArray(4, '\0'), pattern(255 * 1024)) << found
                                << QByteArray::fromHex("ffee81ff0000000080effe")
                                << QStringLiteral("fileCheckSum: 0");
    QTest::newRow("256 chunks refused") << true << imageFile(QByteArray(4, '\0'), pattern(255 * 1024 + 1))
                                        << corrupt << QByteArray() << QString();
}

// At every ready report the window loads "firmware.bin" and announces it, or says why not.
void TestDialogue::imageCheckedAtReady()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, file);
    QFETCH(QString, status);
    QFETCH(QByteArray, announcement);
    QFETCH(QString, checksumTrace);

    if (present)
        QVERIFY(writeFile(QStringLiteral("firmware.bin"), file));
    DeviceSimulator device(1);
    QVERIFY(device.start({QStringLiteral("--manual")}));

    MainWindow window;
    const WindowProbe probe(&window);
    probe.button()->setEnabled(true); // only a sent announcement disables it
    QVERIFY(sendToTool(device, QStringLiteral("status 3")));
    QCOMPARE(probe.status()->text(), status);
    QCOMPARE(probe.progress()->value(), 0);

    QVERIFY(settle(device));
    const QList<QJsonObject> frames = dialogueFrames(device);
    if (announcement.isEmpty()) {
        QVERIFY(frames.isEmpty());
        QVERIFY(probe.button()->isEnabled());
    } else {
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.first().value(QStringLiteral("hex")).toString().toLatin1(), announcement.toHex());
        QVERIFY(!probe.button()->isEnabled());
    }
    const QStringList checksumTraces = trace->programMessages().filter(QStringLiteral("fileCheckSum:"));
    QCOMPARE(checksumTraces, checksumTrace.isEmpty() ? QStringList() : QStringList {checksumTrace});
}

// A request for a chunk outside 1..chunkCount sends nothing and changes nothing: not the bar,
// not the counter, not the wait for a restarting device. Every ready report reloads the image.
void TestDialogue::requestsOutsideTheChunkRange()
{
    DeviceSimulator device(1);
    QVERIFY(device.start({QStringLiteral("--manual")}));
    MainWindow window;
    const WindowProbe probe(&window);

    // One chunk, the one-byte payload 05.
    QVERIFY(
        writeFile(QStringLiteral("firmware.bin"), imageFile(QByteArray(4, 1), QByteArray::fromHex("05"))));
    int mark = device.events().size();
    QVERIFY(sendToTool(device, QStringLiteral("status 3")));
    QVERIFY(sendToTool(device, QStringLiteral("status 1")));
    QVERIFY(waitForChunk(device, 1, mark));
    QCOMPARE(dialogueFrames(device, mark).last().value(QStringLiteral("hex")).toString(),
        QStringLiteral("ffee83010001058aeffe"));
    QVERIFY(sendToTool(device, QStringLiteral("status 1")));
    QVERIFY(sendToTool(device, QStringLiteral("ack 1 1")));
    QCOMPARE(probe.progress()->value(), 0);
    QCOMPARE(probe.status()->text(), text(StatusText::Upgrading));
    QVERIFY(settle(device));
    QCOMPARE(chunksReceived(device, mark), QList<int> {1});

    // Two full chunks.
    QVERIFY(writeFile(QStringLiteral("firmware.bin"), imageFor(pattern(2048))));
    mark = device.events().size();
    QVERIFY(sendToTool(device, QStringLiteral("status 3")));
    QVERIFY(sendToTool(device, QStringLiteral("status 1")));
    QVERIFY(sendToTool(device, QStringLiteral("ack 1 1")));
    QVERIFY(waitForChunk(device, 2, mark));
    QCOMPARE(probe.progress()->value(), 50);
    QVERIFY(sendToTool(device, QStringLiteral("ack 2 1")));   // the last chunk: nothing follows it
    QVERIFY(sendToTool(device, QStringLiteral("ack 200 1"))); // far beyond
    QCOMPARE(probe.progress()->value(), 50);
    const int again = device.events().size();
    QVERIFY(sendToTool(device, QStringLiteral("status 1"))); // the counter still says chunk 2
    QVERIFY(waitForChunk(device, 2, again));
    QVERIFY(sendToTool(device, QStringLiteral("status 1"))); // and now it is past the end
    QVERIFY(settle(device));
    QCOMPARE(chunksReceived(device, mark), (QList<int> {1, 2, 2}));

    // No payload: the announcement says 0 chunks, and no chunk exists.
    QVERIFY(writeFile(QStringLiteral("firmware.bin"), imageFile(QByteArray(4, 1), {})));
    mark = device.events().size();
    QVERIFY(sendToTool(device, QStringLiteral("status 3")));
    QVERIFY(sendToTool(device, QStringLiteral("status 1")));
    QVERIFY(sendToTool(device, QStringLiteral("ack 0 1")));
    QCOMPARE(probe.status()->text(), text(StatusText::DeviceFound));

    // A device that restarts keeps being asked to upgrade, whatever it requests meanwhile.
    QVERIFY(sendToTool(device, QStringLiteral("status 2")));
    QVERIFY(sendToTool(device, QStringLiteral("status 1")));
    const int restartMark = device.events().size();
    QVERIFY(device.waitFor(isUpgradeRequest, 5000, restartMark));
    QCOMPARE(probe.status()->text(), text(StatusText::Restarting));
    QCOMPARE(probe.progress()->value(), 0);
    const QList<QJsonObject> frames = dialogueFrames(device, mark);
    QVERIFY(isAnnouncement(frames.first()));
    QCOMPARE(
        frames.first().value(QStringLiteral("hex")).toString(), QStringLiteral("ffee81000101010185effe"));
    QCOMPARE(chunksReceived(device, mark), QList<int> {});
}

// A ready report while the download is still writing "firmware.bin" has only its trace; the
// upgrade request after the download brings the device back.
void TestDialogue::readyWhileDownloading()
{
    const QByteArray image = imageFor(pattern(2500));
    UpdateServer server;
    // Ten slices of 256 bytes, 300 ms apart: the download takes about three seconds.
    QVERIFY(startServer(
        server, image, {{QStringLiteral("chunk_size"), 256}, {QStringLiteral("chunk_delay_ms"), 300}}));
    DeviceSimulator device(1);
    QVERIFY(device.start({QStringLiteral("--manual")}));

    MainWindow window;
    const WindowProbe probe(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(probe.button()->isEnabled(), 10000);
    QTest::mouseClick(probe.button(), Qt::LeftButton);
    QTRY_VERIFY(!trace->programMessages().filter(QStringLiteral("bytes:")).isEmpty());

    QVERIFY(sendToTool(device, QStringLiteral("status 3")));
    QVERIFY2(
        traceCount(QStringLiteral("downloaded!!!!!")) == 0, "the download ended too early for this test");
    QVERIFY(sendToTool(device, QStringLiteral("status 1"))); // nobody is the device yet
    QCOMPARE(probe.status()->text(), text(StatusText::Downloading));
    QVERIFY(trace->programMessages().filter(QStringLiteral("fileCheckSum:")).isEmpty());
    QVERIFY(QFile::exists(QStringLiteral("firmware.bin")));

    QVERIFY(device.waitFor(isUpgradeRequest, 15000));
    QCOMPARE(dialogueFrames(device).size(), 1); // no announcement, no chunk before it
    QCOMPARE(readFile(QStringLiteral("firmware.bin")), image);

    const int mark = device.events().size();
    QVERIFY(sendToTool(device, QStringLiteral("status 3")));
    QTRY_COMPARE(dialogueFrames(device, mark).size(), 1);
    QVERIFY(isAnnouncement(dialogueFrames(device, mark).first()));
    QCOMPARE(probe.status()->text(), text(StatusText::DeviceFound));
    QCOMPARE(trace->programMessages().filter(QStringLiteral("fileCheckSum:")).size(), 1);
}

FWU_SANDBOXED_TEST_MAIN(TestDialogue)
#include "tst_dialogue.moc"

// Device discovery through real sockets: the once-a-second tick (version query, and the upgrade
// request while a device restarts), version replies from simulated devices, and the checks the
// window makes on every datagram it receives.
//
// The sandbox gives the pc side a second subnet (tests/window/CMakeLists.txt), so every tick
// has two targets: 10.99.0.255, where the simulated devices listen, and 192.168.7.255.

#include "devicesimulator.h"
#include "framebytes.h"
#include "mainwindow.h"
#include "testmain.h"
#include "tracecapture.h"
#include "udpprobe.h"
#include "windowprobe.h"
#include "workingdirectory.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>

namespace {

QSet<QString> targets()
{
    return {pcBroadcastAddress(), QStringLiteral("192.168.7.255")};
}

QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Without a server the window's update check ends with one trace line, its error number.
// Waiting for it keeps it out of the traces a test compares.
bool waitForUpdateCheck(TraceCapture &trace)
{
    if (!QTest::qWaitFor([&trace] { return !trace.programMessages().isEmpty(); }, 10000))
        return false;
    trace.clear();
    return true;
}

// What the window shows and traces after each pass of its receive slot. The connection is
// made after the window's own to the same signal, so it runs right after each pass.
struct PassLog
{
    QStringList labels;
    QList<QStringList> traces;
};

bool recordPasses(MainWindow &window, TraceCapture &trace, PassLog &log)
{
    const QList<QUdpSocket *> sockets
        = window.findChildren<QUdpSocket *>(QString(), Qt::FindDirectChildrenOnly);
    if (sockets.size() != 1)
        return false;
    QLabel *label = WindowProbe(&window).currentVersion();
    QObject::connect(sockets.first(), &QUdpSocket::readyRead, &window, [&trace, &log, label] {
        log.labels.append(label->text());
        log.traces.append(trace.programMessages());
    });
    return true;
}

// Sends the datagrams to the window's port without running the event loop, and returns once
// they are all queued at the window's socket: a marker sent the same way after them has come
// back to the sender.
bool queueDatagrams(UdpProbe &device, const QList<QByteArray> &datagrams)
{
    for (const QByteArray &datagram : datagrams)
        device.send(datagram);
    device.send("marker", QHostAddress::LocalHost, device.socket().localPort());
    if (!device.socket().waitForReadyRead(5000))
        return false;
    device.clear();
    return true;
}

} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void firstQueryAfterOneSecond();
    void restartRepeatsUpgradeRequest();
    void versionShown_data();
    void versionShown();
    void severalDevices();
    void receivedChecks_data();
    void receivedChecks();
    void randomDatagrams();
};

void TestDiscovery::firstQueryAfterOneSecond()
{
    UdpProbe probe;
    QVERIFY(probe.bind(QHostAddress::AnyIPv4, 9001));

    QElapsedTimer clock;
    clock.start();
    MainWindow window;

    // None at start-up; then one tick a second, each sending one query per target.
    QList<qint64> tickTimes;
    for (int tick = 1; tick <= 3; ++tick) {
        QVERIFY(probe.waitForDatagrams(2 * tick - 1, 5000).size() >= 2 * tick - 1);
        tickTimes.append(clock.elapsed());
    }
    QVERIFY2(tickTimes.at(0) >= 800, qPrintable(QString::number(tickTimes.at(0))));
    QVERIFY2(tickTimes.at(1) - tickTimes.at(0) >= 800, qPrintable(QString::number(tickTimes.at(1))));
    QVERIFY2(tickTimes.at(2) - tickTimes.at(1) >= 800, qPrintable(QString::number(tickTimes.at(2))));

    const QList<QNetworkDatagram> received = probe.waitForDatagrams(6, 5000);
    QCOMPARE(received.size(), 6);
    for (int i = 0; i < received.size(); ++i) {
        QCOMPARE(received.at(i).data().toHex(' '), VersionQuery.toHex(' '));
        QVERIFY(targets().contains(received.at(i).destinationAddress().toString()));
        QCOMPARE(received.at(i).destinationAddress(), received.at(i % 2).destinationAddress());
    }
    QVERIFY(received.at(0).destinationAddress() != received.at(1).destinationAddress());
}

void TestDiscovery::restartRepeatsUpgradeRequest()
{
    const WorkingDirectory workDir; // no firmware.bin: a ready device only ends the restart wait
    QVERIFY(workDir.isValid());

    UdpProbe probe;
    QVERIFY(probe.bind(QHostAddress::AnyIPv4, 9001));
    TraceCapture trace;
    MainWindow window;

    // A device that keeps restarting: it answers every upgrade request with StatusRestarting.
    DeviceSimulator device(1);
    QVERIFY(device.start({QStringLiteral("--restarts"), QStringLiteral("1000")}));
    device.command(toWindow(QStringLiteral("status 2")));
    QTRY_VERIFY_WITH_TIMEOUT(trace.programMessages().contains(QStringLiteral("0x82: 2")), 5000);

    // From the next tick on: the query to every target, then the request to every target.
    probe.clear();
    for (int tick = 0; tick < 2; ++tick) {
        const QList<QNetworkDatagram> sent = probe.waitForDatagrams(4, 5000);
        QCOMPARE(sent.size(), 4);
        QCOMPARE(sent.at(0).data().toHex(' '), VersionQuery.toHex(' '));
        QCOMPARE(sent.at(1).data().toHex(' '), VersionQuery.toHex(' '));
        QCOMPARE(sent.at(2).data().toHex(' '), UpgradeRequest.toHex(' '));
        QCOMPARE(sent.at(3).data().toHex(' '), UpgradeRequest.toHex(' '));
        const QSet<QString> queryTargets
            = {sent.at(0).destinationAddress().toString(), sent.at(1).destinationAddress().toString()};
        QCOMPARE(queryTargets, targets());
        QCOMPARE(sent.at(2).destinationAddress(), sent.at(0).destinationAddress());
        QCOMPARE(sent.at(3).destinationAddress(), sent.at(1).destinationAddress());
        for (const QNetworkDatagram &datagram : sent)
            QCOMPARE(datagram.destinationPort(), 9001);
        probe.clear();
    }

    QTRY_VERIFY_WITH_TIMEOUT(restartTicks(trace.programMessages()) >= 2, 5000);
    const QStringList messages = trace.programMessages();
    QCOMPARE(restartTicks(messages), messages.count(QStringLiteral("starting burn.")));
    for (const TraceLine &line : trace.programLines()) {
        if (line.message == QLatin1String("waiting to restart!!")
            || line.message == QLatin1String("starting burn."))
            QCOMPARE(line.category, QStringLiteral("default"));
    }

    // The device got the requests over the wire and answered each of them.
    QVERIFY(device.waitFor(
        [](const QJsonObject &event) {
            return isUpgradeRequest(event)
                && event.value(QStringLiteral("dst")).toString() == pcBroadcastAddress();
        },
        5000));

    // Ready: the request is no longer repeated, the query goes on.
    device.stop();
    UdpProbe readyDevice;
    QVERIFY(readyDevice.bind(QHostAddress::LocalHost, 0));
    readyDevice.send(bytes("ffee8203"));
    QTRY_VERIFY_WITH_TIMEOUT(trace.programMessages().contains(QStringLiteral("0x82: 3")), 5000);
    trace.clear();
    probe.clear();
    const QList<QNetworkDatagram> after = probe.waitForDatagrams(4, 5000);
    QCOMPARE(after.size(), 4);
    for (const QNetworkDatagram &datagram : after)
        QCOMPARE(datagram.data().toHex(' '), VersionQuery.toHex(' '));
    QVERIFY(!trace.programMessages().contains(QStringLiteral("waiting to restart!!")));
    QVERIFY(!trace.programMessages().contains(QStringLiteral("starting burn.")));
}

void TestDiscovery::versionShown_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("shown");

    // High nibble, dot, low nibble, both in decimal.
    QTest::newRow("0x2F") << 0x2F << QStringLiteral("2.15");
    QTest::newRow("0x10") << 0x10 << QStringLiteral("1.0");
    QTest::newRow("0x1A") << 0x1A << QStringLiteral("1.10");
    QTest::newRow("0xFF") << 0xFF << QStringLiteral("15.15");
    QTest::newRow("0x00") << 0x00 << QStringLiteral("0.0");
}

void TestDiscovery::versionShown()
{
    QFETCH(int, version);
    QFETCH(QString, shown);

    TraceCapture trace;
    MainWindow window;
    const WindowProbe probe(&window);
    DeviceSimulator device(1);
    QVERIFY(device.start({QStringLiteral("--version"), QString::number(version)}));

    // The device answers the first tick's query.
    QTRY_COMPARE_WITH_TIMEOUT(probe.currentVersion()->text(), shown, 5000);
    bool traced = false;
    for (const TraceLine &line : trace.programLines()) {
        if (line.message == quoted(shown)) {
            QCOMPARE(line.category, QStringLiteral("default"));
            traced = true;
        }
    }
    QVERIFY2(traced, qPrintable(trace.programMessages().join(QLatin1Char('|'))));
}

void TestDiscovery::severalDevices()
{
    TraceCapture trace;
    MainWindow window;
    const WindowProbe probe(&window);

    const QStringList versions = {QStringLiteral("0x11"), QStringLiteral("0x22"), QStringLiteral("0x33")};
    const QStringList texts
        = {quoted(QStringLiteral("1.1")), quoted(QStringLiteral("2.2")), quoted(QStringLiteral("3.3"))};
    DeviceSimulator devices[3] = {DeviceSimulator(1), DeviceSimulator(2), DeviceSimulator(3)};
    for (int k = 0; k < 3; ++k)
        QVERIFY(devices[k].start({QStringLiteral("--version"), versions.at(k)}));

    const auto allAnswered = [&trace, &texts] {
        const QStringList messages = trace.programMessages();
        return std::all_of(
            texts.begin(), texts.end(), [&messages](const QString &text) { return messages.contains(text); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allAnswered(), 5000);

    // The label shows the reply handled last, whichever device sent it.
    QStringList replies = trace.programMessages();
    replies.erase(std::remove_if(replies.begin(), replies.end(),
                      [&texts](const QString &message) { return !texts.contains(message); }),
        replies.end());
    QCOMPARE(quoted(probe.currentVersion()->text()), replies.last());
}

void TestDiscovery::receivedChecks_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<bool>("endsPass");

    // Too short, wrong start bytes, or too short for the command: the pass ends.
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("one byte") << bytes("ff") << true;
    QTest::newRow("two bytes") << bytes("ffee") << true;
    QTest::newRow("FF 00 start") << bytes("ff00820385effe") << true;
    QTest::newRow("00 EE start") << bytes("00ee820385effe") << true;
    QTest::newRow("status, 3 bytes") << bytes("ffee82") << true;
    QTest::newRow("ack, 4 bytes") << bytes("ffee8405") << true;
    QTest::newRow("version reply, 4 bytes") << bytes("ffee6200") << true;

    // A command the window does not take: skipped, and the next datagram handled in the same pass.
    QTest::newRow("command 0x63") << bytes("ffee63") << false;
    QTest::newRow("command 0x63 with bytes") << bytes("ffee630102030405") << false;
    QTest::newRow("own version query") << VersionQuery << false;
    QTest::newRow("own upgrade request") << UpgradeRequest << false;
}

// A bad datagram queued ahead of a version reply: nothing of it is shown or traced, and the
// reply behind it is still handled, with no further datagram arriving.
void TestDiscovery::receivedChecks()
{
    QFETCH(QByteArray, bad);
    QFETCH(bool, endsPass);

    TraceCapture trace;
    MainWindow window;
    const WindowProbe probe(&window);
    QVERIFY(waitForUpdateCheck(trace));
    PassLog passes;
    QVERIFY(recordPasses(window, trace, passes));
    const QString unknownVersion = probe.currentVersion()->text();

    UdpProbe device;
    QVERIFY(device.bind(QHostAddress::LocalHost, 0));
    QVERIFY(queueDatagrams(device, {bad, versionReply(0x1A)}));

    const QString shown = QStringLiteral("1.10");
    QTRY_COMPARE_WITH_TIMEOUT(probe.currentVersion()->text(), shown, 5000);
    QCOMPARE(trace.programMessages(), QStringList({quoted(shown)}));
    QVERIFY(!passes.labels.isEmpty());
    if (endsPass) {
        QCOMPARE(passes.labels.first(), unknownVersion);
        QCOMPARE(passes.traces.first(), QStringList());
        QCOMPARE(passes.labels.last(), shown);
    } else {
        QCOMPARE(passes.labels.first(), shown);
    }
}

// Datagrams of any length and content: no crash, and no trace but what the well-formed ones
// cause. Half of them start like a frame, and many of those carry a command the window takes.
void TestDiscovery::randomDatagrams()
{
    const WorkingDirectory workDir; // no firmware.bin: a ready status announces nothing
    QVERIFY(workDir.isValid());

    TraceCapture trace;
    MainWindow window;
    QVERIFY(waitForUpdateCheck(trace));
    UdpProbe device;
    QVERIFY(device.bind(QHostAddress::LocalHost, 0));

    // The traces a datagram causes, as the frame layout says.
    const auto tracesOf = [](const QByteArray &datagram) {
        const auto at = [&datagram](int i) { return int(quint8(datagram.at(i))); };
        if (datagram.size() < 3 || at(0) != 0xFF || at(1) != 0xEE)
            return QStringList();
        if (at(2) == 0x62 && datagram.size() >= 5)
            return QStringList {quoted(QStringLiteral("%1.%2").arg(at(4) >> 4).arg(at(4) & 0x0F))};
        if (at(2) == 0x82 && datagram.size() >= 4)
            return QStringList {QStringLiteral("0x82: %1").arg(at(3))};
        if (at(2) == 0x84 && datagram.size() >= 5)
            return QStringList {QStringLiteral("0x84: %1").arg(at(3)), QStringLiteral("0x84: %1").arg(at(4))};
        return QStringList();
    };
    // A restarting status makes every tick trace its own two lines: not the datagrams' doing.
    const auto datagramTraces = [&trace] {
        QStringList messages = trace.programMessages();
        messages.removeAll(QStringLiteral("waiting to restart!!"));
        messages.removeAll(QStringLiteral("starting burn."));
        return messages;
    };

    QRandomGenerator random(20240521);
    const quint8 commands[] = {0x61, 0x62, 0x63, 0x81, 0x82, 0x83, 0x84, 0x00, 0xFF};
    QStringList expected;
    for (int batch = 0; batch < 25; ++batch) {
        // Small batches stay well inside the socket's receive buffer.
        QList<QByteArray> datagrams;
        for (int i = 0; i < 20; ++i) {
            const int length = random.bounded(8) == 0 ? random.bounded(6) : random.bounded(2001);
            QByteArray datagram(length, Qt::Uninitialized);
            for (char &byte : datagram)
                byte = char(random.bounded(256));
            if (length >= 2 && random.bounded(2) == 0) {
                datagram[0] = '\xFF';
                datagram[1] = '\xEE';
                if (length >= 3)
                    datagram[2] = char(commands[random.bounded(int(sizeof(commands)))]);
            }
            datagrams.append(datagram);
            expected += tracesOf(datagram);
        }
        // A last version reply shows when the whole batch has been taken.
        datagrams.append(versionReply(quint8(batch)));
        expected += tracesOf(datagrams.last());

        QVERIFY(queueDatagrams(device, datagrams));
        QTRY_COMPARE_WITH_TIMEOUT(datagramTraces(), expected, 10000);
    }
}

FWU_SANDBOXED_TEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"

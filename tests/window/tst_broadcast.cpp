// The subnets the window broadcasts to, seen from outside: the sandbox gives the pc side real
// interface addresses (tests/window/CMakeLists.txt), and a socket on port 9001 receives every
// broadcast the window's tick sends, with the address each one went to.
//
// Built twice: tst_broadcast runs in a sandbox with many addresses, tst_broadcast_noaddress
// (FWU_NO_LOCAL_ADDRESS) in one whose only IPv4 address is loopback.

#include "framebytes.h"
#include "mainwindow.h"
#include "testmain.h"
#include "tracecapture.h"
#include "udpprobe.h"

#include <QNetworkInterface>

namespace {

QStringList ipv4Addresses()
{
    QStringList addresses;
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : all) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            addresses.append(address.toString());
    }
    return addresses;
}

QStringList destinations(const QList<QNetworkDatagram> &datagrams)
{
    QStringList targets;
    for (const QNetworkDatagram &datagram : datagrams)
        targets.append(datagram.destinationAddress().toString());
    return targets;
}

} // namespace

class TestBroadcast : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void versionQueryTargets();

private:
    QStringList expectedTargets;
};

// The sandbox's IPv4 addresses and what each becomes: the window keeps Qt's enumeration order
// and sends one datagram per address to its /24 ".255" address, whatever the real netmask.
void TestBroadcast::initTestCase()
{
    const QHash<QString, QString> targetOf = {
        {QStringLiteral("10.99.0.10"), QStringLiteral("10.99.0.255")},
        // Passes: the filter drops addresses whose text contains "127.0.", and the /8 mask is
        // not used for the target.
        {QStringLiteral("127.1.0.1"), QStringLiteral("127.1.0.255")},
        {QStringLiteral("192.168.1.23"), QStringLiteral("192.168.1.255")},
        // On two interfaces: stays twice in the list.
        {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.255")},
    };
    const QStringList dropped = {QStringLiteral("127.0.0.1"), QStringLiteral("10.127.0.5")};

    const QStringList addresses = ipv4Addresses();
    QCOMPARE(addresses.count(QStringLiteral("10.0.0.5")), 2);
    for (const QString &address : dropped)
        QVERIFY2(addresses.contains(address), qPrintable(address));
    // IPv6 addresses are dropped. The IPv4-mapped one would show if kept: its text split at the
    // dots gives ::ffff:10.99.0.255, a valid target.
    QStringList all;
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        all.append(address.toString());
    QVERIFY2(all.contains(QStringLiteral("fd00::5")), qPrintable(all.join(QLatin1Char(' '))));
    QVERIFY2(all.contains(QStringLiteral("::ffff:10.99.0.77")), qPrintable(all.join(QLatin1Char(' '))));

    expectedTargets.clear();
    for (const QString &address : addresses) {
        if (dropped.contains(address))
            continue;
        QVERIFY2(targetOf.contains(address), qPrintable(QStringLiteral("unexpected address ") + address));
        expectedTargets.append(targetOf.value(address));
    }

    QStringList sorted = expectedTargets;
    sorted.sort();
    QCOMPARE(sorted,
        QStringList({QStringLiteral("10.0.0.255"), QStringLiteral("10.0.0.255"),
            QStringLiteral("10.99.0.255"), QStringLiteral("127.1.0.255"), QStringLiteral("192.168.1.255")}));
}

void TestBroadcast::versionQueryTargets()
{
    UdpProbe probe;
    QVERIFY(probe.bind(QHostAddress::AnyIPv4, 9001));

    MainWindow window;
    const int perTick = expectedTargets.size();
    const QList<QNetworkDatagram> received = probe.waitForDatagrams(2 * perTick, 10000);
    QCOMPARE(received.size(), 2 * perTick);

    // Two ticks, each the same datagrams in the same order: nothing else goes out in between,
    // so nothing reaches 10.127.0.255 or 127.0.0.255.
    QCOMPARE(destinations(received), expectedTargets + expectedTargets);
    for (const QNetworkDatagram &datagram : received) {
        QCOMPARE(datagram.destinationPort(), 9001);
        QCOMPARE(datagram.senderPort(), 4455);
        QCOMPARE(datagram.data().toHex(' '), VersionQuery.toHex(' '));
    }
}

// Only loopback carries IPv4: the list is empty and every broadcast sends nothing, while the
// restart wait still runs its course in the trace.
class TestBroadcastNoAddress : public QObject
{
    Q_OBJECT

private slots:
    void nothingSent();
};

void TestBroadcastNoAddress::nothingSent()
{
    QCOMPARE(ipv4Addresses(), QStringList({QStringLiteral("127.0.0.1")}));

    UdpProbe probe;
    QVERIFY(probe.bind(QHostAddress::AnyIPv4, 9001));
    TraceCapture trace;
    MainWindow window;

    // A device reports that it is restarting: every tick now also sends the upgrade request.
    UdpProbe device;
    QVERIFY(device.bind(QHostAddress::LocalHost, 0));
    device.send(QByteArray::fromHex("ffee8202"));
    QTRY_VERIFY_WITH_TIMEOUT(restartTicks(trace.programMessages()) >= 2, 10000);
    QVERIFY(trace.programMessages().contains(QStringLiteral("0x82: 2")));
    QCOMPARE(restartTicks(trace.programMessages()), trace.programMessages().count("starting burn."));

    QCOMPARE(destinations(probe.datagrams()), QStringList());
}

#ifdef FWU_NO_LOCAL_ADDRESS
FWU_SANDBOXED_TEST_MAIN(TestBroadcastNoAddress)
#else
FWU_SANDBOXED_TEST_MAIN(TestBroadcast)
#endif
#include "tst_broadcast.moc"

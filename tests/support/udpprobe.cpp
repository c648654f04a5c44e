/*
 * Wraps a QUdpSocket that tests bind and poll: each read first drains waiting datagrams into
 * received, which keeps growing until clear.
 */
#include "udpprobe.h"

#include <QDeadlineTimer>
#include <QTest>

bool UdpProbe::bind(const QHostAddress &address, quint16 port)
{
    // Shared and reuse flags let the probe bind a port that the program or another probe also
    // binds.
    return udp.bind(address, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
}

void UdpProbe::drain()
{
    while (udp.hasPendingDatagrams())
        received.append(udp.receiveDatagram());
}

QList<QNetworkDatagram> UdpProbe::waitForDatagrams(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    drain();
    // Stops once count have arrived or the deadline passes, so the result may hold fewer or more
    // than count.
    while (received.size() < count && !deadline.hasExpired()) {
        QTest::qWait(5);
        drain();
    }
    return received;
}

QList<QNetworkDatagram> UdpProbe::datagrams()
{
    drain();
    return received;
}

void UdpProbe::clear()
{
    // Drains first, so datagrams still waiting in the socket are discarded too and not reported
    // later.
    drain();
    received.clear();
}

void UdpProbe::send(const QByteArray &bytes, const QHostAddress &to, quint16 port)
{
    udp.writeDatagram(bytes, to, port);
}

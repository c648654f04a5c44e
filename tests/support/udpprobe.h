#ifndef UDPPROBE_H
#define UDPPROBE_H

#include "deviceframe.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QUdpSocket>

// A UDP socket of the test's own on the pc side: it sees the program's broadcasts (bound to
// DevicePort), or plays a device at a local address and port of its choosing.
class UdpProbe
{
public:
    UdpProbe() = default;
    bool bind(const QHostAddress &address, quint16 port);

    // Datagrams received so far (running the event loop for up to timeoutMs until count arrive).
    QList<QNetworkDatagram> waitForDatagrams(int count, int timeoutMs = 5000);
    QList<QNetworkDatagram> datagrams();
    void clear();

    // Sends from this socket to the program's port (ToolPort) at `to`.
    void send(
        const QByteArray &bytes, const QHostAddress &to = QHostAddress::LocalHost, quint16 port = ToolPort);
    QUdpSocket &socket() { return udp; }

private:
    void drain();

    QUdpSocket udp;
    QList<QNetworkDatagram> received;
};

#endif // UDPPROBE_H

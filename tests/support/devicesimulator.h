#ifndef DEVICESIMULATOR_H
#define DEVICESIMULATOR_H

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// tools/device_simulator.py on the sandbox's lan side: a real UDP peer at its own address.
// Its JSON-lines log is collected as events; stdin takes its control commands.
class DeviceSimulator
{
public:
    // k: 1..9, the device's address is deviceAddress(k)
    explicit DeviceSimulator(int k = 1);
    ~DeviceSimulator();

    bool start(const QStringList &arguments = {});
    void stop();
    QString address() const { return deviceAddr; }

    // Sends one control line ("status 3", "send ffee8203", ...).
    void command(const QString &line);

    QList<QJsonObject> events();
    QList<QJsonObject> events(const QString &name);
    // Waits (running the event loop) until an event at index `from` or later satisfies the
    // predicate; events().size() taken before an action makes a good `from`.
    bool waitFor(
        const std::function<bool(const QJsonObject &)> &predicate, int timeoutMs = 10000, int from = 0);
    bool waitForEvent(const QString &name, int timeoutMs = 10000, int from = 0);

private:
    void readOutput();

    QString deviceAddr;
    QProcess process;
    QByteArray pending;
    QList<QJsonObject> log;
};

// The control line that makes a device send `control` ("status 3", "ack 1 1", ...) to the
// window: the pc address at the window's port.
QString toWindow(const QString &control);

// What a logged event is ("rx", "tx", "announce", "complete", ...).
QString eventName(const QJsonObject &event);
// A frame the device received with this command ("0x61", "0x81", ...).
bool isReceived(const QJsonObject &event, const char *command);
bool isVersionQuery(const QJsonObject &event);
// Command 81 is the upgrade request (12 bytes) or the image announcement (11 bytes).
bool isUpgradeRequest(const QJsonObject &event);
bool isAnnouncement(const QJsonObject &event);
bool isChunk(const QJsonObject &event);

#endif // DEVICESIMULATOR_H

/*
 * Runs the device simulator as a child process and turns its standard output into a list of JSON
 * event objects. start connects readyReadStandardOutput to readOutput, launches the tool and
 * blocks until a "listening" event is logged. Every query (events, waitFor) also calls readOutput
 * first, so lines arrive either through the signal or by polling. pending holds a partial line
 * between reads, and log keeps every parsed object in arrival order, so an index into it stays
 * valid across later reads. The free functions classify logged events by their "event", "cmd" and
 * "len" fields.
 */
#include "devicesimulator.h"

#include "deviceframe.h"
#include "lanprocess.h"
#include "sandboxguard.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTest>

DeviceSimulator::DeviceSimulator(int k)
    : deviceAddr(deviceAddress(k))
{
}

DeviceSimulator::~DeviceSimulator()
{
    stop();
}

bool DeviceSimulator::start(const QStringList &arguments)
{
    // The lambda captures this, so the simulator must outlive the signals; the destructor stops
    // the process before the members go away.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    startLanTool(process, QStringLiteral("device_simulator.py"),
        QStringList {QStringLiteral("--address"), deviceAddr} + arguments);
    if (!process.waitForStarted(5000))
        return false;
    // On a false return the process may still be running; the destructor stops it.
    return waitForEvent(QStringLiteral("listening"), 10000);
}

void DeviceSimulator::stop()
{
    stopProcess(process);
    // Reads once more after the process has ended, so lines written just before exit still reach
    // the log.
    readOutput();
}

void DeviceSimulator::command(const QString &line)
{
    process.write(line.toUtf8() + '\n');
    process.waitForBytesWritten(1000);
}

void DeviceSimulator::readOutput()
{
    pending += process.readAllStandardOutput();
    int end;
    // Only whole lines are parsed: a read of `{"event":"rx"}\n{"ev` logs one object and keeps
    // `{"ev` in pending for the next read. A line that is not a JSON object is dropped.
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            log.append(document.object());
    }
}

QList<QJsonObject> DeviceSimulator::events()
{
    readOutput();
    return log;
}

QList<QJsonObject> DeviceSimulator::events(const QString &name)
{
    QList<QJsonObject> matching;
    const QList<QJsonObject> all = events();
    for (const QJsonObject &event : all) {
        if (eventName(event) == name)
            matching.append(event);
    }
    return matching;
}

bool DeviceSimulator::waitFor(
    const std::function<bool(const QJsonObject &)> &predicate, int timeoutMs, int from)
{
    QDeadlineTimer deadline(timeoutMs);
    // checked advances across loop passes, so each event from `from` onward is tested once, not
    // again on every poll.
    int checked = from;
    do {
        const QList<QJsonObject> all = events();
        for (; checked < all.size(); ++checked) {
            if (predicate(all.at(checked)))
                return true;
        }
        // Checked after the scan, so events logged before the process exited can still match.
        if (process.state() == QProcess::NotRunning)
            return false;
        // qWait runs the event loop, which delivers readyRead and lets the program under test do
        // its work meanwhile.
        QTest::qWait(10);
    } while (!deadline.hasExpired());
    return false;
}

bool DeviceSimulator::waitForEvent(const QString &name, int timeoutMs, int from)
{
    return waitFor([&name](const QJsonObject &event) { return eventName(event) == name; }, timeoutMs, from);
}

QString toWindow(const QString &control)
{
    // "status 3" becomes "status 3 <pc address> <ToolPort>": the control line plus where the
    // device should send it.
    return control + QLatin1Char(' ') + pcAddress() + QLatin1Char(' ') + QString::number(ToolPort);
}

QString eventName(const QJsonObject &event)
{
    return event.value(QStringLiteral("event")).toString();
}

bool isReceived(const QJsonObject &event, const char *command)
{
    return eventName(event) == QLatin1String("rx")
        && event.value(QStringLiteral("cmd")).toString() == QLatin1String(command);
}

bool isVersionQuery(const QJsonObject &event)
{
    return isReceived(event, "0x61");
}

bool isUpgradeRequest(const QJsonObject &event)
{
    // Only the length separates the two frames that share command 0x81.
    return isReceived(event, "0x81") && event.value(QStringLiteral("len")).toInt() == 12;
}

bool isAnnouncement(const QJsonObject &event)
{
    return isReceived(event, "0x81") && event.value(QStringLiteral("len")).toInt() == 11;
}

bool isChunk(const QJsonObject &event)
{
    return isReceived(event, "0x83");
}

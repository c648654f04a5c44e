#ifndef TRACECAPTURE_H
#define TRACECAPTURE_H

#include <QList>
#include <QString>
#include <QStringList>

struct TraceLine
{
    QtMsgType type;
    QString category;
    QString file;
    int line;
    QString function;
    QString message;
};

// Collects the debug trace while it lives (and still passes every message on to the
// handler installed before it, so a failing test shows the trace).
class TraceCapture
{
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    // Debug messages written by the program's own sources, in order.
    QList<TraceLine> programLines() const;
    QStringList programMessages() const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QList<TraceLine> lines;
    QtMessageHandler previous = nullptr;
    static TraceCapture *current;
};

// Each "waiting to restart!!" of a tick is followed at once by the "starting burn." of its
// startBurn; returns how many such pairs the messages hold, or -1 if one is broken.
int restartTicks(const QStringList &messages);

#endif // TRACECAPTURE_H

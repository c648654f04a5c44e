/*
 * Captures Qt log messages through a global message handler while a TraceCapture lives. Each
 * message is kept with its context and passed on to the handler that was installed before. The
 * static current points at the capture in use; programLines narrows the list to debug messages
 * from files whose path contains "/src/".
 */
#include "tracecapture.h"

TraceCapture *TraceCapture::current = nullptr;

TraceCapture::TraceCapture()
{
    // Set before the handler is installed, so the first message routed to it already finds a
    // capture.
    current = this;
    previous = qInstallMessageHandler(&TraceCapture::handler);
}

TraceCapture::~TraceCapture()
{
    qInstallMessageHandler(previous);
    current = nullptr;
}

void TraceCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // With no live capture the message is dropped, not forwarded.
    if (current) {
        current->lines.append({type, QString::fromLatin1(context.category), QString::fromUtf8(context.file),
            context.line, QString::fromUtf8(context.function), message});
        if (current->previous)
            current->previous(type, context, message);
    }
}

QList<TraceLine> TraceCapture::programLines() const
{
    QList<TraceLine> result;
    for (const TraceLine &line : lines) {
        if (line.type == QtDebugMsg && line.file.contains(QLatin1String("/src/")))
            result.append(line);
    }
    return result;
}

QStringList TraceCapture::programMessages() const
{
    QStringList messages;
    const QList<TraceLine> program = programLines();
    for (const TraceLine &line : program)
        messages.append(line.message);
    return messages;
}

void TraceCapture::clear()
{
    lines.clear();
}

int restartTicks(const QStringList &messages)
{
    int ticks = 0;
    // ["waiting to restart!!", "starting burn.", "x", "waiting to restart!!", "starting burn."]
    // gives 2. A "waiting" line that is last or followed by anything else gives -1.
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i) == QLatin1String("waiting to restart!!")) {
            if (i + 1 >= messages.size() || messages.at(i + 1) != QLatin1String("starting burn."))
                return -1;
            ++ticks;
        }
    }
    return ticks;
}

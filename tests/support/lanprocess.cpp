/*
 * Launches Python tools through the sandbox's in-lan script, and stops them with terminate, then
 * with kill after five seconds.
 */
#include "lanprocess.h"

#include "sandboxguard.h"

void startLanTool(QProcess &process, const QString &tool, const QStringList &arguments)
{
    // Stderr goes straight to the test's own stderr; stdout stays readable by the caller.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(sourceDir() + QStringLiteral("/scripts/in-lan.sh"),
        QStringList {QStringLiteral("python3"), sourceDir() + QStringLiteral("/tools/") + tool} + arguments);
}

void stopProcess(QProcess &process)
{
    // Returns at once for a process that never started or has already finished, so stopping twice
    // does nothing more.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

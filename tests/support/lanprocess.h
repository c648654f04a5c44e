#ifndef LANPROCESS_H
#define LANPROCESS_H

#include <QProcess>
#include <QStringList>

// Starts tools/<tool> with python3 on the sandbox's lan side (scripts/in-lan.sh).
void startLanTool(QProcess &process, const QString &tool, const QStringList &arguments);

// Ends a process politely, then for sure.
void stopProcess(QProcess &process);

#endif // LANPROCESS_H

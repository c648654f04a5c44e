/*
 * Decides whether the test runs inside the sandbox and reads the addresses the sandbox exports.
 * insideSandbox compares FWU_SANDBOX with the link text of this process's network namespace, then
 * checks every interface name. requireSandbox and sandboxVariable end the process with exit code 2
 * instead of returning, so only sourceDir can hand a caller an empty string.
 */
#include "sandboxguard.h"

#include <QNetworkInterface>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QString currentNetworkNamespace()
{
    char buffer[128] = {};
    // One byte is held back so the zeroed buffer stays terminated; a longer link text comes back
    // cut short.
    const ssize_t length = ::readlink("/proc/self/ns/net", buffer, sizeof(buffer) - 1);
    // readlink returns -1 on failure, giving a null string that no nonempty announced value
    // equals.
    return length > 0 ? QString::fromLatin1(buffer, int(length)) : QString();
}

// A value that scripts/sandbox.sh always exports: its absence is a broken sandbox, not a
// reason to guess.
QString sandboxVariable(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) {
        std::fprintf(stderr,
            "Refusing to go on: %s is empty or not set. scripts/sandbox.sh exports it (the pc "
            "address only without --pc-no-ipv4).\n",
            name);
        std::exit(2);
    }
    return value;
}

} // namespace

bool insideSandbox(QString *why)
{
    // The same test as fwu_inside_sandbox in scripts/sandbox-lib.sh.
    const QString announced = qEnvironmentVariable("FWU_SANDBOX");
    // Fails when no namespace was announced, FWU_LAN_NETNS is unset, or this process sits in a
    // namespace other than the announced one.
    if (announced.isEmpty() || qEnvironmentVariableIsEmpty("FWU_LAN_NETNS")
        || announced != currentNetworkNamespace()) {
        if (why)
            *why = QStringLiteral("not started through scripts/sandbox.sh");
        return false;
    }
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QString name = interface.name();
        // Any interface other than lo and those whose names begin with "fwu" is rejected, and its
        // name goes into why.
        if (name != QLatin1String("lo") && !name.startsWith(QLatin1String("fwu"))) {
            if (why)
                *why = QStringLiteral("interface %1 does not belong to the sandbox").arg(name);
            return false;
        }
    }
    return true;
}

void requireSandbox()
{
    QString why;
    if (!insideSandbox(&why)) {
        std::fprintf(stderr,
            "Refusing to run: %s.\nThis test sends UDP broadcasts and runs servers; "
            "run it through scripts/sandbox.sh (ctest does).\n",
            qPrintable(why));
        std::exit(2);
    }
}

QString pcAddress()
{
    return sandboxVariable("FWU_PC_ADDRESS");
}

QString pcBroadcastAddress()
{
    const QString address = pcAddress();
    return address.left(address.lastIndexOf(QLatin1Char('.'))) + QLatin1String(".255");
}

QString serverAddress()
{
    return sandboxVariable("FWU_SERVER_ADDRESS");
}

QString deviceAddress(int k)
{
    // k is appended as text to the base, so a k above 9 adds two digits.
    return sandboxVariable("FWU_DEVICE_BASE") + QString::number(k);
}

QString updateHost()
{
    return sandboxVariable("FWU_UPDATE_HOST");
}

QString sourceDir()
{
    // Read without a check: an unset variable gives an empty string, and tool paths then start at
    // "/scripts" and "/tools".
    return qEnvironmentVariable("FWU_SOURCE_DIR");
}

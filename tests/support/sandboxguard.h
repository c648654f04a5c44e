#ifndef SANDBOXGUARD_H
#define SANDBOXGUARD_H

#include <QString>

// True only inside the network made by scripts/sandbox.sh: the process's network namespace
// is the one the sandbox announced, and it holds no interface but lo and the sandbox's own.
bool insideSandbox(QString *why = nullptr);

// Exits with a message unless insideSandbox(). Call before anything touches the network.
void requireSandbox();

// Address of the sandbox's pc side, lan side server and the k-th simulated device (1..9), as
// scripts/sandbox.sh exports them; the process exits with a message if one is missing.
QString pcAddress();
// The pc address's /24 ".255" address: where the window broadcasts on the pc's subnet.
QString pcBroadcastAddress();
QString serverAddress();
QString deviceAddress(int k);
QString updateHost();
QString sourceDir();

#endif // SANDBOXGUARD_H

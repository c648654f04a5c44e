#ifndef TESTMAIN_H
#define TESTMAIN_H

#include "sandboxguard.h"

#include <QApplication>
#include <QtTest>

// QTEST_MAIN for tests that touch the network: they run only inside the sandbox.
#define FWU_SANDBOXED_TEST_MAIN(TestObject)                                                                  \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        requireSandbox();                                                                                    \
        QApplication app(argc, argv);                                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }

#endif // TESTMAIN_H

// The real window on a scaled screen: the program's start-up scaling turned on, the window and
// its form grow by the screen's factor, and every text of the form stays whole. Run by
// highdpi.sh under Xvfb, once per screen setting, with the expected factor and device size.

#include "highdpi.h"
#include "mainwindow.h"
#include "sandboxguard.h"
#include "statustexts.h"
#include "windowprobe.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>
#include <QtTest>

class TestHighDpi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowScales();
    void textsFit_data();
    void textsFit();

private:
    qreal expectedScale = 1;
    QSize expectedDeviceSize;
};

void TestHighDpi::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    bool ok = false;
    expectedScale = qEnvironmentVariable("FWU_EXPECTED_SCALE").toDouble(&ok);
    QVERIFY2(ok, "FWU_EXPECTED_SCALE: the factor the screen setting must give");
    const QStringList size = qEnvironmentVariable("FWU_EXPECTED_SIZE").split(QLatin1Char('x'));
    QVERIFY2(size.size() == 2, "FWU_EXPECTED_SIZE: WIDTHxHEIGHT in device pixels");
    expectedDeviceSize = QSize(size.at(0).toInt(), size.at(1).toInt());
}

void TestHighDpi::windowScales()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Device-independent pixels: the fixed size holds as it is...
    QCOMPARE(window.size(), QSize(554, 255));
    QCOMPARE(window.minimumSize(), QSize(554, 255));
    QCOMPARE(window.maximumSize(), QSize(554, 255));
    // ...and the screen shows it scaled by exactly the factor.
    QCOMPARE(window.windowHandle()->devicePixelRatio(), expectedScale);
    const QPixmap shown = window.windowHandle()->screen()->grabWindow(window.winId());
    QCOMPARE(shown.size(), expectedDeviceSize);
}

void TestHighDpi::textsFit_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("text"); // empty: the text the form gave it

    for (const char *name :
        {"pushButton", "label_old", "label_new", "label_old_context", "label_new_context"})
        QTest::newRow(name) << name << QString();
    // The status line with each of its texts.
    for (const char *status : {StatusText::CheckingForUpdate, StatusText::Downloading, StatusText::Restarting,
             StatusText::DeviceFound, StatusText::Upgrading, StatusText::Succeeded, StatusText::Failed,
             StatusText::FirmwareCorrupt})
        QTest::addRow("label: %s", status) << "label" << QString::fromUtf8(status);
}

void TestHighDpi::textsFit()
{
    QFETCH(QString, widget);
    QFETCH(QString, text);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const WindowProbe probe(&window);
    QWidget *shown = probe.widget<QWidget>(qPrintable(widget));
    QVERIFY(shown);
    if (auto *label = qobject_cast<QLabel *>(shown)) {
        if (!text.isEmpty())
            label->setText(text);
        text = label->text();
    } else {
        text = qobject_cast<QPushButton *>(shown)->text();
    }

    // In logical pixels, as the widget lays its text out.
    const QFontMetrics metrics(shown->font());
    const QRect area = shown->contentsRect();
    QVERIFY2(metrics.height() <= area.height(),
        qPrintable(QStringLiteral("line height %1 > %2").arg(metrics.height()).arg(area.height())));
    QVERIFY2(metrics.horizontalAdvance(text) <= area.width(),
        qPrintable(QStringLiteral("advance %1 > %2").arg(metrics.horizontalAdvance(text)).arg(area.width())));
}

int main(int argc, char *argv[])
{
    requireSandbox();
    // As the program starts: the scaling is set up before the application object exists.
    enableHighDpiScaling();
    QApplication app(argc, argv);
    TestHighDpi test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"

// The window's form: widgets, names, geometry, palette, texts and the fixed size.

#include "forms/mainwindowform.h"
#include "mainwindow.h"
#include "statustexts.h"
#include "testmain.h"
#include "windowprobe.h"

#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

// Checks the main window's form widget by widget: each named child's class, parent and geometry,
// the window's own parts, the status line's palette, and every shown text. Texts are compared as
// UTF-8 bytes against escaped literals, and the status-text constants that the other window tests
// rely on are pinned the same way. Each test builds its own MainWindow, and WindowProbe reaches
// the button, status line and progress bar. Only fixedSize shows the window; the rest read the
// form as built. The last two tests run the form's buildForm on a bare QMainWindow to see what it
// keeps of the window it is given.
class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void widgets_data();
    void widgets();
    void windowParts();
    void statusLinePalette();
    void texts_data();
    void texts();
    void windowTitle();
    void unknownVersionText();
    void statusTexts_data();
    void statusTexts();
    void fixedSize();
    void startUpState();
    void presetObjectNameKept();
    void defaultObjectName();
};

// One row per widget the form names. Rects are in the parent's coordinates, here the central
// widget's.
void TestMainWindowForm::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry"); // null: placed by the window's own layout

    QTest::newRow("centralWidget") << "centralWidget"
                                   << "QWidget"
                                   << "MainWindow" << QRect();
    QTest::newRow("progressBar") << "progressBar"
                                 << "QProgressBar"
                                 << "centralWidget" << QRect(20, 110, 501, 23);
    QTest::newRow("label") << "label"
                           << "QLabel"
                           << "centralWidget" << QRect(20, 140, 451, 16);
    QTest::newRow("pushButton") << "pushButton"
                                << "QPushButton"
                                << "centralWidget" << QRect(20, 20, 501, 61);
    QTest::newRow("label_old") << "label_old"
                               << "QLabel"
                               << "centralWidget" << QRect(20, 170, 151, 16);
    QTest::newRow("label_new") << "label_new"
                               << "QLabel"
                               << "centralWidget" << QRect(350, 170, 131, 16);
    QTest::newRow("label_old_context") << "label_old_context"
                                       << "QLabel"
                                       << "centralWidget" << QRect(120, 170, 41, 16);
    QTest::newRow("label_new_context") << "label_new_context"
                                       << "QLabel"
                                       << "centralWidget" << QRect(440, 170, 41, 16);
    QTest::newRow("menuBar") << "menuBar"
                             << "QMenuBar"
                             << "MainWindow" << QRect();
    QTest::newRow("mainToolBar") << "mainToolBar"
                                 << "QToolBar"
                                 << "MainWindow" << QRect();
    QTest::newRow("statusBar") << "statusBar"
                               << "QStatusBar"
                               << "MainWindow" << QRect();
}

void TestMainWindowForm::widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);

    MainWindow window;
    // findChildren searches the whole tree, so a count of exactly one also proves that the name is
    // unique; with a duplicate, the test fails here instead of quietly taking the first.
    const QList<QWidget *> found = window.findChildren<QWidget *>(name);
    QCOMPARE(found.size(), 1);
    QWidget *widget = found.first();
    // metaObject() reports the most-derived class, so a subclass standing in for the expected
    // widget fails the exact match.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    // Checked before it is dereferenced, so a widget without a parent fails cleanly instead of
    // crashing.
    QVERIFY(widget->parentWidget());
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    // A null QRect is not valid, so rows given QRect() skip the geometry check.
    if (geometry.isValid())
        QCOMPARE(widget->geometry(), geometry);
}

// The window's own parts carry the form's names; the menu bar is empty, the toolbar on top.
void TestMainWindowForm::windowParts()
{
    MainWindow window;
    // menuBar() and statusBar() create a bar when none is set, so only these names prove that the
    // form's own bars are the ones installed.
    QCOMPARE(window.centralWidget()->objectName(), QStringLiteral("centralWidget"));
    QCOMPARE(window.menuBar()->objectName(), QStringLiteral("menuBar"));
    QCOMPARE(window.statusBar()->objectName(), QStringLiteral("statusBar"));
    QVERIFY(window.menuBar()->actions().isEmpty());
    // The toolbar is found by name, since QMainWindow has no single toolbar accessor.
    QCOMPARE(
        window.toolBarArea(window.findChild<QToolBar *>(QStringLiteral("mainToolBar"))), Qt::TopToolBarArea);
}

void TestMainWindowForm::statusLinePalette()
{
    MainWindow window;
    const WindowProbe probe(&window);
    const QPalette palette = probe.status()->palette();
    const QPalette parent = probe.status()->parentWidget()->palette();

    const QColor darkRed(170, 0, 0);
    const QColor grey(120, 120, 120);
    // Both text roles are dark red while the window is active or inactive and grey when disabled.
    // The solid-brush check covers the active group only.
    for (const auto role : {QPalette::WindowText, QPalette::Text}) {
        QCOMPARE(palette.color(QPalette::Active, role), darkRed);
        QCOMPARE(palette.color(QPalette::Inactive, role), darkRed);
        QCOMPARE(palette.color(QPalette::Disabled, role), grey);
        QCOMPARE(palette.brush(QPalette::Active, role).style(), Qt::SolidPattern);
    }
    // Background roles are compared with the parent's palette, not with fixed colours, so the form
    // overrides only the text colours and this holds under any style.
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::Highlight})
        QCOMPARE(palette.color(QPalette::Active, role), parent.color(QPalette::Active, role));
}

void TestMainWindowForm::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("utf8");

    // Escaped bytes keep the expected text independent of how the source file's encoding is read.
    QTest::newRow("button") << "pushButton" << QByteArray("\xe5\x8d\x87\xe7\xba\xa7"); // 升级
    QTest::newRow("current caption")
        << "label_old"
        << QByteArray("\xe5\xbd\x93\xe5\x89\x8d\xe7\x89\x88\xe6\x9c\xac\xef\xbc\x9a"); // 当前版本：
    QTest::newRow("newest caption")
        << "label_new"
        << QByteArray("\xe6\x9c\x80\xe6\x96\xb0\xe7\x89\x88\xe6\x9c\xac\xef\xbc\x9a"); // 最新版本：
    // Both version values start as unknownVersion(), whose bytes unknownVersionText pins.
    QTest::newRow("current value") << "label_old_context" << unknownVersion().toUtf8();
    QTest::newRow("newest value") << "label_new_context" << unknownVersion().toUtf8();
}

void TestMainWindowForm::texts()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, utf8);

    MainWindow window;
    auto *widget = window.findChild<QWidget *>(name);
    QVERIFY(widget);
    // Both QLabel and QPushButton have a "text" property, so one read serves every row. A widget
    // without one gives an empty string and fails the comparison.
    const QString text = widget->property("text").toString();
    QCOMPARE(text.toUtf8(), utf8);
}

void TestMainWindowForm::windowTitle()
{
    MainWindow window;
    // 一键升级最新固件
    QCOMPARE(window.windowTitle().toUtf8(),
        QByteArray("\xe4\xb8\x80\xe9\x94\xae\xe5\x8d\x87\xe7\xba\xa7\xe6\x9c\x80\xe6\x96\xb0\xe5\x9b\xba\xe4"
                   "\xbb\xb6"));
}

// The other window tests compare the version labels with unknownVersion(): pinned here.
void TestMainWindowForm::unknownVersionText()
{
    QCOMPARE(unknownVersion().toUtf8(), QByteArray("\xe6\x9c\xaa\xe7\x9f\xa5")); // 未知
}

// The status line's texts as the window's code takes them, pinned byte for byte: the window
// tests compare the status line with these constants, so a wrong or swapped text there would
// pass them unnoticed.
void TestMainWindowForm::statusTexts_data()
{
    // The constant is taken as bytes, up to its first NUL, so the comparison sees exactly what the
    // window code would pass on.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("utf8");

    // 状态：正在检测新版本固件。
    QTest::newRow("checking for an update")
        << QByteArray(StatusText::CheckingForUpdate)
        << QByteArray("\xe7\x8a\xb6\xe6\x80\x81\xef\xbc\x9a\xe6\xad\xa3\xe5\x9c\xa8\xe6\xa3\x80"
                      "\xe6\xb5\x8b\xe6\x96\xb0\xe7\x89\x88\xe6\x9c\xac\xe5\x9b\xba\xe4\xbb\xb6"
                      "\xe3\x80\x82");
    // 状态：正在下载最新固件。
    QTest::newRow("downloading")
        << QByteArray(StatusText::Downloading)
        << QByteArray("\xe7\x8a\xb6\xe6\x80\x81\xef\xbc\x9a\xe6\xad\xa3\xe5\x9c\xa8\xe4\xb8\x8b"
                      "\xe8\xbd\xbd\xe6\x9c\x80\xe6\x96\xb0\xe5\x9b\xba\xe4\xbb\xb6\xe3\x80\x82");
    // 状态：请稍等！正在重启硬件。
    QTest::newRow("device restarting")
        << QByteArray(StatusText::Restarting)
        << QByteArray("\xe7\x8a\xb6\xe6\x80\x81\xef\xbc\x9a\xe8\xaf\xb7\xe7\xa8\x8d\xe7\xad\x89"
                      "\xef\xbc\x81\xe6\xad\xa3\xe5\x9c\xa8\xe9\x87\x8d\xe5\x90\xaf\xe7\xa1\xac"
                      "\xe4\xbb\xb6\xe3\x80\x82");
    // 状态：找到硬件，准备升级。
    QTest::newRow("device found")
        << QByteArray(StatusText::DeviceFound)
        << QByteArray("\xe7\x8a\xb6\xe6\x80\x81\xef\xbc\x9a\xe6\x89\xbe\xe5\x88\xb0\xe7\xa1\xac"
                      "\xe4\xbb\xb6\xef\xbc\x8c\xe5\x87\x86\xe5\xa4\x87\xe5\x8d\x87\xe7\xba\xa7"
                      "\xe3\x80\x82");
    // 状态：正在升级，请稍等。
    QTest::newRow("upgrading")
        << QByteArray(StatusText::Upgrading)
        << QByteArray("\xe7\x8a\xb6\xe6\x80\x81\xef\xbc\x9a\xe6\xad\xa3\xe5\x9c\xa8\xe5\x8d\x87"
                      "\xe7\xba\xa7\xef\xbc\x8c\xe8\xaf\xb7\xe7\xa8\x8d\xe7\xad\x89\xe3\x80\x82");
    // 状态：升级成功！
    QTest::newRow("succeeded")
        << QByteArray(StatusText::Succeeded)
        << QByteArray("\xe7\x8a\xb6\xe6\x80\x81\xef\xbc\x9a\xe5\x8d\x87\xe7\xba\xa7\xe6\x88\x90"
                      "\xe5\x8a\x9f\xef\xbc\x81");
    // 状态：升级失败，请重试。
    QTest::newRow("failed")
        << QByteArray(StatusText::Failed)
        << QByteArray("\xe7\x8a\xb6\xe6\x80\x81\xef\xbc\x9a\xe5\x8d\x87\xe7\xba\xa7\xe5\xa4\xb1"
                      "\xe8\xb4\xa5\xef\xbc\x8c\xe8\xaf\xb7\xe9\x87\x8d\xe8\xaf\x95\xe3\x80\x82");
    // 状态：固件文件已经损坏。
    QTest::newRow("firmware corrupt")
        << QByteArray(StatusText::FirmwareCorrupt)
        << QByteArray("\xe7\x8a\xb6\xe6\x80\x81\xef\xbc\x9a\xe5\x9b\xba\xe4\xbb\xb6\xe6\x96\x87"
                      "\xe4\xbb\xb6\xe5\xb7\xb2\xe7\xbb\x8f\xe6\x8d\x9f\xe5\x9d\x8f\xe3\x80\x82");
}

void TestMainWindowForm::statusTexts()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, utf8);
    // On a mismatch, QCOMPARE prints both byte arrays, which shows the first differing byte.
    QCOMPARE(text, utf8);
}

void TestMainWindowForm::fixedSize()
{
    MainWindow window;
    window.show();
    // Waiting for exposure lets the window system apply the geometry before any size is read.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.minimumSize(), QSize(554, 255));
    QCOMPARE(window.maximumSize(), QSize(554, 255));
    QCOMPARE(window.size(), QSize(554, 255));
    // QWidget clamps a resize to the minimum and maximum sizes, so 800×600 comes back as 554×255;
    // the size stays fixed even when the program asks for another.
    window.resize(800, 600);
    QCOMPARE(window.size(), QSize(554, 255));
}

void TestMainWindowForm::startUpState()
{
    MainWindow window;
    const WindowProbe probe(&window);
    // The button stays off until the update check accepts a reply with at least three fields.
    QVERIFY(!probe.button()->isEnabled());
    // The text is checked against the constant and against literal bytes, so a change to the
    // constant alone still fails this test.
    QCOMPARE(probe.status()->text(), QString::fromUtf8(StatusText::CheckingForUpdate));
    // 状态：正在检测新版本固件。
    QCOMPARE(probe.status()->text().toUtf8(),
        QByteArray("\xe7\x8a\xb6\xe6\x80\x81\xef\xbc\x9a\xe6\xad\xa3\xe5\x9c\xa8\xe6\xa3\x80\xe6\xb5\x8b"
                   "\xe6\x96\xb0\xe7\x89\x88\xe6\x9c\xac\xe5\x9b\xba\xe4\xbb\xb6\xe3\x80\x82"));
    // The bar starts empty on a 0 to 100 range, although the bare form sets 24 (see
    // presetObjectNameKept), so MainWindow resets the value after building the form.
    QCOMPARE(probe.progress()->value(), 0);
    QCOMPARE(probe.progress()->minimum(), 0);
    QCOMPARE(probe.progress()->maximum(), 100);
}

void TestMainWindowForm::presetObjectNameKept()
{
    // A window that already has a name and a height-for-width policy shows what buildForm
    // overwrites and what it leaves.
    QMainWindow window;
    window.setObjectName(QStringLiteral("preset"));
    QSizePolicy policy = window.sizePolicy();
    policy.setHeightForWidth(true);
    window.setSizePolicy(policy);

    MainWindowForm form;
    form.buildForm(&window);
    QCOMPARE(window.objectName(), QStringLiteral("preset"));
    // buildForm sets a Preferred/Preferred policy with zero stretch, yet the height-for-width flag
    // set earlier survives, so the form builds on the window's existing policy.
    QCOMPARE(window.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(window.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(window.sizePolicy().horizontalStretch(), 0);
    QVERIFY(window.sizePolicy().hasHeightForWidth());
    QCOMPARE(form.progressBar->value(), 24);
    // The form alone sizes the window to 535×255; the fixed 554×255 in the other tests comes from
    // MainWindow.
    QCOMPARE(window.size(), QSize(535, 255));
}

void TestMainWindowForm::defaultObjectName()
{
    MainWindow window;
    // With no name set beforehand, the form's default name applies.
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
}

FWU_SANDBOXED_TEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"

/*
 * Builds the main window's widgets at fixed pixel positions inside a central widget and adds a
 * menu bar, tool bar and status bar. It then sets the translated texts and connects slots named
 * after widgets. buildForm must run before any of the form's pointers are used.
 */
#include "forms/mainwindowform.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

namespace {

// The status line's text is dark red while the window is active or inactive, and grey when
// disabled.
QPalette statusLinePalette()
{
    const QBrush darkRed(QColor(170, 0, 0, 255), Qt::SolidPattern);
    const QBrush grey(QColor(120, 120, 120, 255), Qt::SolidPattern);

    QPalette palette;
    palette.setBrush(QPalette::Active, QPalette::WindowText, darkRed);
    palette.setBrush(QPalette::Active, QPalette::Text, darkRed);
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, darkRed);
    palette.setBrush(QPalette::Inactive, QPalette::Text, darkRed);
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, grey);
    palette.setBrush(QPalette::Disabled, QPalette::Text, grey);
    return palette;
}

// The widget is a Qt child of parent, which owns and deletes it. The object name is what
// connectSlotsByName matches.
template<typename Widget> Widget *createChild(QWidget *parent, const char *objectName, const QRect &geometry)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(objectName));
    widget->setGeometry(geometry);
    return widget;
}

QString formText(const char *sourceText)
{
    // Looks sourceText up in the "MainWindow" context. With no translation installed, the source
    // text comes back unchanged.
    return QCoreApplication::translate("MainWindow", sourceText, nullptr, -1);
}

} // namespace

void MainWindowForm::buildForm(QMainWindow *window)
{
    // A name the caller has already set is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->setWindowModality(Qt::NonModal);
    window->resize(535, 255);

    QSizePolicy sizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sizePolicy.setHorizontalStretch(0);
    sizePolicy.setVerticalStretch(0);
    sizePolicy.setHeightForWidth(window->sizePolicy().hasHeightForWidth());
    window->setSizePolicy(sizePolicy);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));

    progressBar = createChild<QProgressBar>(centralWidget, "progressBar", QRect(20, 110, 501, 23));
    // This is only the design-time value: MainWindow's constructor sets the bar back to 0.
    progressBar->setValue(24);
    label = createChild<QLabel>(centralWidget, "label", QRect(20, 140, 451, 16));
    label->setPalette(statusLinePalette());
    pushButton = createChild<QPushButton>(centralWidget, "pushButton", QRect(20, 20, 501, 61));
    label_old = createChild<QLabel>(centralWidget, "label_old", QRect(20, 170, 151, 16));
    label_new = createChild<QLabel>(centralWidget, "label_new", QRect(350, 170, 131, 16));
    label_old_context = createChild<QLabel>(centralWidget, "label_old_context", QRect(120, 170, 41, 16));
    label_new_context = createChild<QLabel>(centralWidget, "label_new_context", QRect(440, 170, 41, 16));
    // Shows the version text exactly as the update server sent it, never as markup.
    label_new_context->setTextFormat(Qt::PlainText);
    // The window takes ownership of the central widget, and so of all its children.
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuBar->setGeometry(QRect(0, 0, 535, 23));
    window->setMenuBar(menuBar);

    mainToolBar = new QToolBar(window);
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    window->addToolBar(Qt::TopToolBarArea, mainToolBar);

    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);

    // Texts are set only after every widget exists, because applyFormTexts dereferences the label
    // and button pointers.
    applyFormTexts(window);

    // This must come last. It connects slots such as on_pushButton_clicked to children found by
    // object name, so every named widget must already exist.
    QMetaObject::connectSlotsByName(window);
}

void MainWindowForm::applyFormTexts(QMainWindow *window)
{
    window->setWindowTitle(formText("一键升级最新固件"));
    label->setText(formText("状态："));
    pushButton->setText(formText("升级"));
    label_old->setText(formText("当前版本："));
    label_new->setText(formText("最新版本："));
    label_old_context->setText(formText("未知"));
    label_new_context->setText(formText("未知"));
}

#ifndef MAINWINDOWFORM_H
#define MAINWINDOWFORM_H

class QLabel;
class QMainWindow;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QToolBar;
class QWidget;

// The window's widgets, each member named as its widget's object name. The widgets are Qt
// children of the window; the record only points at them.
struct MainWindowForm
{
    QWidget *centralWidget = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *label = nullptr;
    QPushButton *pushButton = nullptr;
    QLabel *label_old = nullptr;
    QLabel *label_new = nullptr;
    QLabel *label_old_context = nullptr;
    QLabel *label_new_context = nullptr;
    QMenuBar *menuBar = nullptr;
    QToolBar *mainToolBar = nullptr;
    QStatusBar *statusBar = nullptr;

    void buildForm(QMainWindow *window);
    void applyFormTexts(QMainWindow *window);
};

#endif // MAINWINDOWFORM_H

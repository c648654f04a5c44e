#ifndef WINDOWPROBE_H
#define WINDOWPROBE_H

#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

// The window's widgets, found by object name as a user of the form would.
class WindowProbe
{
public:
    explicit WindowProbe(QMainWindow *mainWindow)
        : window(mainWindow)
    {
    }

    template<typename Widget> Widget *widget(const char *objectName) const
    {
        return window->findChild<Widget *>(QString::fromLatin1(objectName));
    }

    QLabel *status() const { return widget<QLabel>("label"); }
    QPushButton *button() const { return widget<QPushButton>("pushButton"); }
    QProgressBar *progress() const { return widget<QProgressBar>("progressBar"); }
    QLabel *currentVersion() const { return widget<QLabel>("label_old_context"); }
    QLabel *newestVersion() const { return widget<QLabel>("label_new_context"); }

private:
    QMainWindow *window;
};

// What both version labels read until a version is known: 未知.
QString unknownVersion();

// Whether the label lays its text out as the characters it holds (plain text), not as the
// markup they may spell: its size hint is the one it has when made to show plain text.
bool showsAsPlainText(QLabel *label);

// Whether the screen (the widget's part of its window as last painted) shows the widget as it
// would paint itself now: not while its painting is held back.
bool screenIsCurrent(QWidget *widget);

// Answers every message box that the program opens, as a user would, and remembers what
// each one said. The boxes are modal: they run their own event loop until answered.
class MessageBoxAnswerer : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        bool plainText; // the text laid out as plain text (showsAsPlainText)
    };

    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok);
    void setAnswer(QMessageBox::StandardButton answer) { reply = answer; }
    // While > 0, boxes are left open for that many ms before they are answered.
    void setAnswerDelay(int ms) { delayMs = ms; }

    QList<Seen> seen;

private:
    void poll();

    QMessageBox::StandardButton reply;
    int delayMs = 0;
    QTimer timer;
};

#endif // WINDOWPROBE_H

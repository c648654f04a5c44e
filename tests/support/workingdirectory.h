#ifndef WORKINGDIRECTORY_H
#define WORKINGDIRECTORY_H

#include <QString>
#include <QTemporaryDir>

// A fresh temporary folder as the process's working directory while this lives: the program
// reads and writes "firmware.bin" there. The previous working directory comes back at the end.
class WorkingDirectory
{
public:
    WorkingDirectory();
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

    // False if the folder could not be made or entered.
    bool isValid() const { return valid; }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QString previous;
    QTemporaryDir dir;
    bool valid = false;
};

#endif // WORKINGDIRECTORY_H

#include "workingdirectory.h"

#include <QDir>

WorkingDirectory::WorkingDirectory()
    : previous(QDir::currentPath())
{
    valid = dir.isValid() && QDir::setCurrent(dir.path());
}

WorkingDirectory::~WorkingDirectory()
{
    // Left before the folder is removed.
    QDir::setCurrent(previous);
}

// Tells printer-tool at once when printer-service replaces a file in cfg/ (status files
// and the list file are renamed into place, which the directory watch sees), so the
// readers need not wait for their next timed pass. cfg/ may appear only after the tool
// started: until then the installation root is watched for it.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>

class CfgDirWatcher : public QObject
{
    Q_OBJECT

public:
    explicit CfgDirWatcher(QObject* parent = nullptr);

    bool WatchesCfgDir() const;

signals:
    void Changed();

private:
    void Rewatch();

    QFileSystemWatcher m_watcher;
};

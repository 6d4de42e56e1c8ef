/*
 * Keeps a QFileSystemWatcher on the cfg directory and on the installation root, each only while it
 * exists. Every directory change re-registers both before Changed is emitted, so a cfg directory
 * that is created or recreated later also gets watched.
 */
#include "CfgDirWatcher.h"

#include "VarnikPaths.h"

#include <QDir>

namespace {

QString WithoutSlash(QString path)
{
    // Trailing slashes are cut but a lone "/" stays, so "/opt/x//" becomes "/opt/x", and
    // WatchesCfgDir compares the same form that Rewatch added.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

}  // namespace

CfgDirWatcher::CfgDirWatcher(QObject* parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        Rewatch();
        emit Changed();
    });
    Rewatch();
}

bool CfgDirWatcher::WatchesCfgDir() const
{
    return m_watcher.directories().contains(WithoutSlash(VarnikPaths::CfgDir()));
}

void CfgDirWatcher::Rewatch()
{
    // A deleted and recreated cfg/ is a new directory: watch whatever exists now.
    const QString cfg = WithoutSlash(VarnikPaths::CfgDir());
    const QString root = WithoutSlash(VarnikPaths::InstallRoot());
    const QStringList watched = m_watcher.directories();
    if (!watched.isEmpty())
        m_watcher.removePaths(watched);
    if (QDir(cfg).exists())
        m_watcher.addPath(cfg);
    if (QDir(root).exists())
        m_watcher.addPath(root);
}

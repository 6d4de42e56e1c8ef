// The settings dialog and its auto-start entry, under a temporary home directory.
#include "SettingsDialog.h"
#include "SettingsDialogForm.h"

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Each test function runs with HOME pointing at a fresh temporary directory. The auto-start entry
// path is therefore derived below that directory, and the real home is never touched.
class TestToolSettings : public QObject
{
    Q_OBJECT

private:
    // Created in `init` and destroyed in `cleanup`, which removes the directory with everything a
    // test wrote into it.
    std::unique_ptr<QTemporaryDir> m_home;
    QByteArray m_oldHome;

    // A file that cannot be opened reads as empty bytes, so a missing entry shows up as a content
    // mismatch rather than an error.
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        // HOME is saved once, before `init` replaces it for each test.
        m_oldHome = qgetenv("HOME");
        // The installed entry must exist because OK copies it byte for byte.
        QVERIFY2(QFile::exists(SettingsDialog::InstalledEntryPath()), qPrintable(SettingsDialog::InstalledEntryPath()));
    }
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("HOME", m_home->path().toLocal8Bit());
        // This checks that the entry path is computed from HOME when it is called, not fixed at
        // startup.
        QVERIFY(SettingsDialog::AutoStartEntryPath().startsWith(m_home->path()));
    }
    void cleanup()
    {
        // HOME is restored before the directory is removed, so nothing is left pointing at a
        // deleted path.
        qputenv("HOME", m_oldHome);
        m_home.reset();
    }

    void formTextsGeometryAndFixedSize()
    {
        SettingsDialog dialog;
        SettingsDialogForm* ui = dialog.Form();
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("设置"));
        QCOMPARE(ui->checkBoxAutoStart->text(), QString::fromUtf8("开机启动"));
        QCOMPARE(ui->pushButtonOK->text(), QString::fromUtf8("确定"));
        QCOMPARE(ui->pushButtonCancel->text(), QString::fromUtf8("取消"));
        QCOMPARE(dialog.size(), QSize(400, 300));
        // Equal minimum and maximum sizes make the dialog fixed at 400×300.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(ui->checkBoxAutoStart->geometry(), QRect(70, 60, 200, 25));
        QCOMPARE(ui->pushButtonCancel->geometry(), QRect(250, 250, 80, 25));
        QVERIFY(!ui->checkBoxAutoStart->isChecked());
    }

    void okCreatesTheEntryAndTheBoxFollowsIt()
    {
        SettingsDialog dialog;
        dialog.show();
        dialog.Form()->checkBoxAutoStart->setChecked(true);
        QTest::mouseClick(dialog.Form()->pushButtonOK, Qt::LeftButton);
        QVERIFY(dialog.isHidden());
        const QString entry = SettingsDialog::AutoStartEntryPath();
        QVERIFY(QFile::exists(entry));
        QCOMPARE(readAll(entry), readAll(SettingsDialog::InstalledEntryPath()));
        QVERIFY(readAll(entry).contains("Exec=/opt/varnik/varnik-printer-r260/bin/printer-tool"));

        // A fresh dialog finds the box checked only because the entry file now exists. The box
        // state comes from the file, not from the earlier dialog.
        SettingsDialog reopened;
        QVERIFY(reopened.Form()->checkBoxAutoStart->isChecked());

        // Unchecking and OK removes it again.
        reopened.show();
        reopened.Form()->checkBoxAutoStart->setChecked(false);
        QTest::mouseClick(reopened.Form()->pushButtonOK, Qt::LeftButton);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!reopened.Form()->checkBoxAutoStart->isChecked());
    }

    // An entry written by someone else counts as on. OK with the box still checked keeps that file
    // rather than replacing it with the installed copy.
    void existingEntryIsKeptAndShownChecked()
    {
        QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/.config/autostart")));
        QFile own(SettingsDialog::AutoStartEntryPath());
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("[Desktop Entry]\nType=Application\nName=mine\nExec=true\n");
        own.close();
        SettingsDialog dialog;
        QVERIFY(dialog.Form()->checkBoxAutoStart->isChecked());
        QTest::mouseClick(dialog.Form()->pushButtonOK, Qt::LeftButton);
        QVERIFY(readAll(SettingsDialog::AutoStartEntryPath()).contains("Name=mine"));
        QVERIFY(dialog.Form()->checkBoxAutoStart->isChecked());
    }

    void cancelOrCloseDropsTheChange_data()
    {
        QTest::addColumn<bool>("useClose");
        QTest::newRow("cancel button") << false;
        QTest::newRow("window closed") << true;
    }
    void cancelOrCloseDropsTheChange()
    {
        QFETCH(bool, useClose);
        SettingsDialog dialog;
        dialog.show();
        dialog.Form()->checkBoxAutoStart->setChecked(true);
        // `close()` returns false because the close event is refused; the dialog is hidden
        // instead.
        if (useClose)
            QVERIFY(!dialog.close());  // refused: the dialog lives on, only hidden
        else
            QTest::mouseClick(dialog.Form()->pushButtonCancel, Qt::LeftButton);
        QVERIFY(dialog.isHidden());
        QVERIFY(!dialog.Form()->checkBoxAutoStart->isChecked());
        QVERIFY(!QFile::exists(SettingsDialog::AutoStartEntryPath()));
        // Dropping the change does not even create the autostart directory.
        QVERIFY(!QDir(m_home->path() + QStringLiteral("/.config/autostart")).exists());
    }
};

// A full QApplication is needed for the widgets and for the simulated mouse clicks.
QTEST_MAIN(TestToolSettings)
#include "tst_ToolSettings.moc"

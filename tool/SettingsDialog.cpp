#include "SettingsDialog.h"

#include "DesktopScale.h"
#include "SettingsDialogForm.h"
#include "DebugLog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>

const char* const SettingsDialog::kDesktopEntryName = "varnik-r260-tool-autostart.desktop";

SettingsDialog::SettingsDialog(QWidget* parent)
    : QWidget(parent)
    , ui(new SettingsDialogForm)
{
    ui->setupUi(this);

    if (DesktopScale::DesktopGeometry().width() > 1920) {
        ScaleControl(this);
        ScaleControl(ui->checkBoxAutoStart);
        ScaleControl(ui->pushButtonOK);
        ScaleControl(ui->pushButtonCancel);
    }
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(width(), height());

    setWindowTitle(QString::fromUtf8("设置"));
    DesktopScale::CenterOnDesktop(this);

    ui->checkBoxAutoStart->setText(QString::fromUtf8("开机启动"));
    ui->pushButtonOK->setText(QString::fromUtf8("确定"));
    ui->pushButtonCancel->setText(QString::fromUtf8("取消"));

    InitOption();
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

QString SettingsDialog::AutoStartEntryPath()
{
    return QDir::homePath() + QStringLiteral("/.config/autostart/") + QLatin1String(kDesktopEntryName);
}

QString SettingsDialog::InstalledEntryPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kDesktopEntryName);
}

bool SettingsDialog::ReadAutoStartOption() const
{
    return QFile::exists(AutoStartEntryPath());
}

bool SettingsDialog::SaveAutoStartOption(bool on)
{
    const QString target = AutoStartEntryPath();
    if (!on)
        return QFile::remove(target);
    const QString directory = QDir::homePath() + QStringLiteral("/.config/autostart/");
    if (!QDir().mkpath(directory))
        return false;
    const bool copied = QFile::copy(InstalledEntryPath(), target);
    if (!copied)
        VLOG("auto-start entry not copied");
    return copied;
}

void SettingsDialog::InitOption()
{
    ui->checkBoxAutoStart->setChecked(ReadAutoStartOption());
}

void SettingsDialog::SaveOption()
{
    SaveAutoStartOption(ui->checkBoxAutoStart->checkState() != Qt::Unchecked);
}

void SettingsDialog::ScaleControl(QWidget* widget)
{
    DesktopScale::ScaleGeometry(widget, DesktopScale::Factor());
}

void SettingsDialog::closeEvent(QCloseEvent* event)
{
    event->ignore();
    on_pushButtonCancel_clicked();
}

void SettingsDialog::on_pushButtonOK_clicked()
{
    hide();
    SaveOption();
    InitOption();
}

void SettingsDialog::on_pushButtonCancel_clicked()
{
    hide();
    InitOption();
}

#include "TrdDeviceManage.h"

#include "PrinterFamily.h"
#include "UtilLog.h"
#include "VarnikPaths.h"

#include <QFileInfo>
#include <mutex>
#include <QSettings>

namespace {

bool SamePrinters(const QList<stPrinterManager>& current, const QList<stPrinterInfo>& read)
{
    if (current.size() != read.size())
        return false;
    for (int i = 0; i < read.size(); ++i) {
        if (current.at(i).stInfo.strPrinterName != read.at(i).strPrinterName
            || current.at(i).stInfo.strPort != read.at(i).strPort)
            return false;
    }
    return true;
}

}  // namespace

TrdDeviceManage::TrdDeviceManage(QObject* parent)
    : UtilThreadBase(parent)
{
}

void TrdDeviceManage::Init(SharedPrinterList* list)
{
    pListPrinterManager = list;
}

void TrdDeviceManage::InitStPrinterInfo(stPrinterInfo& info)
{
    InitToolPrinterInfo(info);
}

void TrdDeviceManage::InitStPrinterState(stPrinterState& state)
{
    ::InitStPrinterState(state);
}

QList<stPrinterInfo> TrdDeviceManage::GetPrinterInfo(bool /*bRead*/)
{
    QList<stPrinterInfo> list;
    const QString path = VarnikPaths::PrinterListFile();
    if (!QFileInfo(path).isFile())
        return list;

    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("utf-8");
    int count = settings.value(QStringLiteral("Main/Count")).toInt();
    if (count < 0)
        count = 0;
    if (count > kMaxPrinters) {
        VLOG("printer count %d cut to %d", count, kMaxPrinters);
        count = kMaxPrinters;
    }
    for (int i = 0; i < count; ++i) {
        stPrinterInfo info;
        InitStPrinterInfo(info);
        settings.beginGroup(QStringLiteral("printer_%1").arg(i));
        info.strPrinterName = settings.value(QStringLiteral("Name")).toString();
        info.enType = settings.value(QStringLiteral("Model")).toString();
        info.strPort = settings.value(QStringLiteral("Port")).toString();
        info.strURI = settings.value(QStringLiteral("URI")).toString();
        info.iConnectType = settings.value(QStringLiteral("ConnectType")).toInt();
        settings.endGroup();
        list.append(info);
    }
    return list;
}

QList<stPrinterManager> TrdDeviceManage::GetInitPrinterList(const QList<stPrinterInfo>& list)
{
    return InitPrinterManagerList(list);
}

bool TrdDeviceManage::RunPass()
{
    if (pListPrinterManager == nullptr)
        return false;
    const QList<stPrinterInfo> read = GetPrinterInfo(true);
    m_queueEvents.Update(read);
    {
        std::lock_guard<std::mutex> lock(pListPrinterManager->mutex);
        if (SamePrinters(pListPrinterManager->list, read))
            return false;
        pListPrinterManager->list = GetInitPrinterList(read);
    }
    VLOG("printer list changed, %d printers", static_cast<int>(read.size()));
    emit SgnUpdatePrinterList();
    return true;
}

void TrdDeviceManage::SlotTaskStart()
{
    RunPassesUntilQuit(kPassIntervalMs, [this](bool) { RunPass(); });
}

void TrdDeviceManage::SlotThreadQuit()
{
    RequestQuit();
}

// Which notification printer-tool shows, and when. A printer's notification follows its
// set of current errors and warnings: a fault that was not there before brings the
// notification up (replacing the printer's earlier one); a fault that goes while others
// stay updates it in place; the last one going closes it. A toner step or a change of
// state within the same faults says nothing, so that a printer that prints with toner
// low does not nag.
#pragma once

#include "PrinterRecords.h"
#include "PrinterRowTexts.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

struct ToolAlert
{
    enum class Action
    {
        Show,    // a new fault: bring the printer's notification up
        Update,  // fewer faults: change the text of the one on screen, quietly
        Close,   // no fault left: take it away
    };
    Action action = Action::Show;
    QString printer;  // the queue; one notification per printer
    QString title;
    QString body;     // every current fault with its remedy, one per line
    bool critical = false;  // an error rather than only warnings

    bool operator==(const ToolAlert& other) const
    {
        return action == other.action && printer == other.printer && title == other.title && body == other.body
               && critical == other.critical;
    }
};

class AlertPolicy
{
public:
    // The alert for a printer whose state the tool has just read; none when its faults
    // are the ones it already told.
    QList<ToolAlert> StateRead(const QString& printer, const stPrinterState& state, int language);
    // The list now holds these printers: those that left it close their notifications.
    QList<ToolAlert> PrintersListed(const QStringList& printers);
    // The texts of every open notification in another language (Update alerts).
    QList<ToolAlert> LanguageChanged(int language);

private:
    struct Told
    {
        QList<PrinterFault> faults;
        stPrinterState state;
    };
    static ToolAlert Make(ToolAlert::Action action, const QString& printer, const stPrinterState& state,
                          int language);

    QHash<QString, Told> m_told;  // printers with a notification open, and what it says
};

/*
 * Remembers, for each printer queue, the faults and state last told in a notification, and turns
 * each state read, list change or language change into Show, Update or Close alerts. m_told is the
 * only state: an entry is added when faults first appear and removed when they clear or the
 * printer leaves the list.
 */
#include "AlertPolicy.h"

ToolAlert AlertPolicy::Make(ToolAlert::Action action, const QString& printer, const stPrinterState& state,
                            int language)
{
    ToolAlert alert;
    alert.action = action;
    alert.printer = printer;
    alert.title = printer;
    // A Close alert carries only the printer and title: its body stays empty and it is never
    // critical.
    if (action != ToolAlert::Action::Close) {
        alert.body = PrinterRowTexts::FaultsText(state, language);
        alert.critical = !state.listError.isEmpty();
    }
    return alert;
}

QList<ToolAlert> AlertPolicy::StateRead(const QString& printer, const stPrinterState& state, int language)
{
    const QList<PrinterFault> faults = PrinterRowTexts::Faults(state);
    const auto told = m_told.constFind(printer);
    // With no faults, a printer that has nothing open gets no alert, and one with an open
    // notification gets a Close and is forgotten.
    if (faults.isEmpty()) {
        if (told == m_told.constEnd())
            return {};
        m_told.remove(printer);
        return {Make(ToolAlert::Action::Close, printer, state, language)};
    }
    const QList<PrinterFault> before = told == m_told.constEnd() ? QList<PrinterFault>() : told->faults;
    bool added = false;
    for (const PrinterFault& fault : faults)
        added = added || !before.contains(fault);
    bool removed = false;
    for (const PrinterFault& fault : before)
        removed = removed || !faults.contains(fault);
    // The latest faults and state are stored even when no alert follows, so a later Update or
    // language change uses the current state.
    m_told.insert(printer, Told{faults, state});
    if (added)
        return {Make(ToolAlert::Action::Show, printer, state, language)};
    if (removed)
        return {Make(ToolAlert::Action::Update, printer, state, language)};
    return {};
}

QList<ToolAlert> AlertPolicy::PrintersListed(const QStringList& printers)
{
    QList<ToolAlert> alerts;
    for (auto it = m_told.begin(); it != m_told.end();) {
        if (printers.contains(it.key())) {
            ++it;
            continue;
        }
        // Language 0 is enough here, because a Close alert carries no fault text.
        alerts.append(Make(ToolAlert::Action::Close, it.key(), it->state, 0));
        it = m_told.erase(it);
    }
    return alerts;
}

QList<ToolAlert> AlertPolicy::LanguageChanged(int language)
{
    QList<ToolAlert> alerts;
    // Every open notification is reworded; none is opened or closed.
    for (auto it = m_told.constBegin(); it != m_told.constEnd(); ++it)
        alerts.append(Make(ToolAlert::Action::Update, it.key(), it->state, language));
    return alerts;
}

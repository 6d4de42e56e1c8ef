#include "SchedulerSubscriptions.h"

#include <QStringList>

#include <cups/cups.h>

#include <cstring>

SchedulerSubscriptions SchedulerSubscriptions::Ask(int port)
{
    SchedulerSubscriptions result;
    // Connects blocking, with a 5000 ms connect time-out.
    http_t* http = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http) {
        result.error = QStringLiteral("cannot connect to 127.0.0.1:%1").arg(port);
        return result;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // False asks for every user's subscriptions, not only those of cupsUser().
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-subscriptions", 0);
    ipp_t* response = cupsDoRequest(http, request, "/");
    const ipp_status_t status = response ? ippGetStatusCode(response) : cupsLastError();
    // Every successful-ok status up to events-complete counts as success.
    if (!response || (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND)) {
        result.error = QStringLiteral("Get-Subscriptions failed: %1").arg(QString::fromUtf8(cupsLastErrorString()));
    } else {
        // Not found: the scheduler holds none.
        result.ok = true;
        for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
             attribute = ippNextAttribute(response)) {
            const char* name = ippGetName(attribute);
            // Only subscription-group ids count; operation attributes are skipped.
            if (ippGetGroupTag(attribute) == IPP_TAG_SUBSCRIPTION && name
                && std::strcmp(name, "notify-subscription-id") == 0)
                result.ids.append(ippGetInteger(attribute, 0));
        }
    }
    ippDelete(response);
    httpClose(http);
    return result;
}

QString SchedulerSubscriptions::Describe() const
{
    if (!ok)
        return error;
    QStringList list;
    for (int id : ids)
        list << QString::number(id);
    // Ids 3 and 7 give "subscriptions [3, 7]"; none gives "subscriptions []".
    return QStringLiteral("subscriptions [%1]").arg(list.join(QStringLiteral(", ")));
}

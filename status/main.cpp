// printer-status: the printers' states for a shell, a script or a monitoring system, with
// no display and as any user.
#include "StatusOptions.h"
#include "StatusReport.h"
#include "StatusSnapshot.h"
#include "ToolPreferences.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>

namespace {

// UTF-8 whatever the locale: the texts are Chinese also where no locale is set.
void print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const StatusOptions options = StatusOptions::parse(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        print(stderr, QStringLiteral("printer-status: %1\n").arg(options.error) + StatusOptions::usage());
        return StatusReport::Unknown;
    }
    if (options.help) {
        print(stdout, StatusOptions::usage());
        return 0;
    }
    if (options.version) {
        print(stdout, QStringLiteral("printer-status %1\n").arg(QStringLiteral(VARNIK_VERSION)));
        return 0;
    }

    const StatusReport report(StatusSnapshot::take(), ToolPreferences::EffectiveLanguage(), options.details);
    switch (options.output) {
    case StatusOptions::Output::Check:
        print(stdout, report.checkLine() + QLatin1Char('\n'));
        return report.verdict();
    case StatusOptions::Output::Json:
        print(stdout, QString::fromUtf8(QJsonDocument(report.json()).toJson(QJsonDocument::Indented)));
        break;
    case StatusOptions::Output::Lines:
        for (const QString& line : report.lines())
            print(stdout, line + QLatin1Char('\n'));
        break;
    }
    for (const QString& problem : report.fileProblems())
        print(stderr, QStringLiteral("printer-status: %1\n").arg(problem));
    return report.verdict();
}

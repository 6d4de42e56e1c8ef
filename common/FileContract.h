// The contract between printer-service and printer-tool, in one place: the files under
// cfg/ through which they meet (the printer list and one status file per printer), and
// the two rules both programs must apply alike: which family a printer belongs to, and
// when two list entries are the same printer. The service writes and the tool reads
// through these functions only.
#pragma once

#include "PrinterRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

namespace FileContract {

// ---- Status file cfg/<queue>.dat: the printer's last raw reply, as the decoder reads it.

// Where the decoder starts reading a reply. A USB or KZ reply is stored behind this many
// zero bytes (as in the buffers the service fills); a standard network datagram is stored
// as received, its own first bytes in their place.
constexpr int kReplyPrefix = 7;
// The most a reader takes from a status file.
constexpr int kMaxStatusFileSize = 2048;

// cfg/<queue>.dat with the queue name unchanged; empty when the name cannot be a file
// name inside cfg/ (empty, or holding a path separator or a NUL character).
QString statusFilePath(const QString& queue);
// A USB or KZ reply as its status file holds it and the decoder reads it: behind
// kReplyPrefix zero bytes.
QByteArray withReplyPrefix(const QByteArray& reply);
// Deletes every status file in cfg/ that belongs to none of the given queues (regular
// files only: a link or a directory of that name is not the service's).
void removeStaleStatusFiles(const QList<stPrinterInfo>& queues);
// Replaces the queue's status file in one step (scratch file in cfg/, then rename), so
// a reader sees the old reply or the new one, never an empty or partial file. cfg/ is
// created when missing. On failure the old file stays as it was and *error says why.
bool writeStatusFile(const QString& queue, const QByteArray& reply, QString* error);
// The first kMaxStatusFileSize bytes of the queue's status file; false when there is
// none, it is not a regular file (a FIFO would block the reader) or cannot be read.
bool readStatusFile(const QString& queue, QByteArray* reply);
void removeStatusFile(const QString& queue);

// ---- Heartbeat cfg/service.hb: "[yyyy-MM-dd hh:mm:ss.zzz]" of the last management cycle.

// Replaced in one step like a status file; false and *error when it cannot be written.
bool writeHeartbeat(const QDateTime& time, QString* error);

// ---- List file cfg/printerlist.ini: [Main] Count, then printer_<n> with Name, Model,
// ConnectType, Port, URI. The position of a printer is its worker's and its row's index.

// The most queues the service watches and lists (one status worker thread runs for each),
// and the most printers a reader takes from the list file, whatever its Count says.
constexpr int kMaxListedPrinters = 256;

// Each group may also carry QueueState: "stopped" while the scheduler holds the queue
// stopped, "ready" otherwise. A reader that does not know the key ignores it.
constexpr const char* kQueueStopped = "stopped";
constexpr const char* kQueueReady = "ready";

// Writes the list (mode 0644), with the state of every queue (stoppedQueues: those the
// scheduler holds stopped); false and *error when it cannot be written.
bool writePrinterList(const QList<stPrinterInfo>& printers, QString* error,
                      const QSet<QString>& stoppedQueues = QSet<QString>());
// Gives an existing list file its mode 0644 again (readable by every user's tool).
void keepPrinterListReadable();
// The printers of the list file in file order; empty when there is none. A negative
// Count reads as 0, a larger one than kMaxListedPrinters is cut to it.
QList<stPrinterInfo> readPrinterList();
// The same, and into *stoppedQueues the listed queues whose QueueState is "stopped".
QList<stPrinterInfo> readPrinterList(QSet<QString>* stoppedQueues);

// ---- Rules.

// Model text of a list entry whose model is not known ("-1" is the tool's reset value).
inline QString unsetModelText()
{
    return QStringLiteral("-1");
}
// True for the KZ family: the model text decides; only an entry without one (empty or
// unsetModelText()) falls back to the queue name.
bool isKZFamily(const stPrinterInfo& info);

// True when two entries name the same printer: the same queue, asked at the same port
// (USB device or network address). Another URI to the same port is the same printer.
bool isSamePrinter(const stPrinterInfo& a, const stPrinterInfo& b);
bool isSamePrinterList(const QList<stPrinterInfo>& a, const QList<stPrinterInfo>& b);

// True when the list file need not be rewritten for b in place of a: the same printer
// with the same URI. A new URI to the same printer is published, so that the file stays
// true; a model that changed alone is not (both programs keep the one they have).
bool isSameListEntry(const stPrinterInfo& a, const stPrinterInfo& b);
bool isSameListEntries(const QList<stPrinterInfo>& a, const QList<stPrinterInfo>& b);

}  // namespace FileContract
